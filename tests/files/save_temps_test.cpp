/*
 * Checks how saves name their temporary files and how a later save in the same folder clears those
 * left by killed processes. A name can carry the boot id, pid and start time of its writer. A
 * leftover goes at once if that writer is known to have ended on this boot, and otherwise after a
 * day. Some tests build such names by hand and age the files; one kills real saver processes in
 * the middle of a write.
 */
#include "files/save_temps.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>
#include <thread>

#include "files/drive_files.hpp"
#include "files/replace_file.hpp"
#include "files_fixture.hpp"
#include "platform/proc_stat.hpp"
#include "platform/process.hpp"

namespace ostrel::files_test {
namespace {

class SaveTemps : public FilesTest {
 protected:
  // A file last written `hours` ago.
  fs::path aged(const std::string &relative, int hours) {
    // The file is written before its times are set, since writing would move the modification time
    // back to now.
    fs::path path = write(relative, "partial");
    const std::time_t then = std::time(nullptr) - hours * 3600;
    timespec times[2] = {{then, 0}, {then, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat " << path;
    return path;
  }
  // Leftovers of killed saves and things that only look like them.
  void litter(const std::string &folder) {
    // These names carry no writer, so age has to decide. Of the five entries just this one should
    // go: the others are too young (2 hours), have another prefix, have text after the suffix, or
    // are a directory.
    aged(folder + "/.ostrel-save-AAAAAA.tmp", 25);
    aged(folder + "/.ostrel-save-BBBBBB.tmp", 2);
    aged(folder + "/.tmpCCCCCC", 25);
    aged(folder + "/.ostrel-save-DDDDDD.tmp.keep", 25);
    fs::create_directory(root() / folder / ".ostrel-save-EEEEEE.tmp");
  }
  // What a save must leave behind from litter. The tests add the saved file's name and sort before
  // comparing.
  const std::vector<std::string> kept{".ostrel-save-BBBBBB.tmp", ".ostrel-save-DDDDDD.tmp.keep",
                                      ".ostrel-save-EEEEEE.tmp", ".tmpCCCCCC"};
};

TEST_F(SaveTemps, NamesAreRecognisedAsOurs) {
  for (int i = 0; i < 50; ++i) {
    auto name = files::save_temp_name();
    ASSERT_TRUE(name.ok());
    EXPECT_TRUE(files::is_save_temp_name(*name)) << *name;
  }
  // Near misses: another prefix, five or seven random characters instead of six, a character that
  // is not allowed, no leading dot, and text after the suffix. A loose match here would let a save
  // delete files that are not its own.
  for (const char *other : {".tmpAbC123", ".ostrel-save-AbC12.tmp", ".ostrel-save-AbC1234.tmp",
                            ".ostrel-save-AbC12!.tmp", "ostrel-save-AbC123.tmp",
                            ".ostrel-save-AbC123.tmpx"})
    EXPECT_FALSE(files::is_save_temp_name(other)) << other;
}

// A name as a save of process `pid` started at `ticks` on boot `boot` gives it.
std::string name_of(const std::string &random, const std::string &boot, pid_t pid, std::uint64_t ticks) {
  return ".ostrel-save-" + random + "-" + boot + "-" + std::to_string(pid) + "-" + std::to_string(ticks) +
         ".tmp";
}

// A process that has ended and been reaped: its pid names nobody now (or,
// rarely, somebody else, with another start time).
pid_t ended_pid() {
  platform::SpawnOptions options;
  options.program = "/bin/true";
  auto child = platform::spawn(options);
  EXPECT_TRUE(child.ok());
  const pid_t pid = child->pid();
  // Waiting reaps the child. Without it a zombie would remain, and its pid would still have an
  // entry under /proc.
  EXPECT_TRUE(child->wait().ok());
  return pid;
}

TEST_F(SaveTemps, NamesCarryTheirWriter) {
  auto name = files::save_temp_name();
  ASSERT_TRUE(name.ok());
  const auto boot = platform::boot_id().value();
  const auto self = platform::read_proc_stat(::getpid()).value();
  EXPECT_TRUE(name->ends_with("-" + boot + "-" + std::to_string(self.pid) + "-" +
                              std::to_string(self.start_ticks) + ".tmp"))
      << *name;
  // The search starts at 1 to skip the leading dot, and the suffix .tmp is four characters long,
  // so the next dot must sit at size minus 4.
  EXPECT_EQ(name->find('.', 1), name->size() - 4) << "no dot but the first and the suffix's";
  EXPECT_FALSE(files::save_temp_writer_gone(*name));

  const std::string other_boot(32, 'f');
  // One name with the two answers expected for it. A pid alone is not enough, since it can be
  // reused: the row with start_ticks + 1 names a live pid but another process, so its writer is
  // gone. The last five rows are malformed (short random part, boot id one character short, pid 0,
  // no start time, leading zero) and must be neither ours nor removable.
  struct Case {
    std::string name;
    bool ours;
    bool gone;
  } cases[] = {
      {name_of("AbC123", boot, ended_pid(), 1), true, true},
      {name_of("AbC123", boot, self.pid, self.start_ticks + 1), true, true},  // the pid of another process
      {name_of("AbC123", boot, self.pid, self.start_ticks), true, false},
      {name_of("AbC123", other_boot, ended_pid(), 1), true, false},  // cannot tell: the age decides
      {".ostrel-save-AbC123.tmp", true, false},
      {name_of("AbC12", boot, 1, 1), false, false},
      {name_of("AbC123", boot.substr(1), 1, 1), false, false},
      {name_of("AbC123", boot, 0, 1), false, false},
      {".ostrel-save-AbC123-" + boot + "-12-.tmp", false, false},
      {".ostrel-save-AbC123-" + boot + "-012-5.tmp", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(files::is_save_temp_name(c.name), c.ours) << c.name;
    EXPECT_EQ(files::save_temp_writer_gone(c.name), c.gone) << c.name;
  }
}

// Apart from elsewhere_old, the files are fresh, so their age cannot explain a removal. The ended
// writer and the reused pid go at once; the live writer's file stays, as does the one from another
// boot, whose pid says nothing here. The same kind of name aged 25 hours does go.
TEST_F(SaveTemps, ASaveRemovesTheLeftoversOfEndedWritersAtOnce) {
  const auto boot = platform::boot_id().value();
  const auto self = platform::read_proc_stat(::getpid()).value();
  const std::string ended = name_of("AAAAAA", boot, ended_pid(), 7);
  const std::string reused = name_of("BBBBBB", boot, self.pid, self.start_ticks + 1);
  const std::string mine = name_of("CCCCCC", boot, self.pid, self.start_ticks);
  const std::string elsewhere = name_of("DDDDDD", std::string(32, 'e'), ended_pid(), 7);
  const std::string elsewhere_old = name_of("EEEEEE", std::string(32, 'e'), ended_pid(), 7);
  for (const auto &name : {ended, reused, mine, elsewhere}) write("folder/" + name, "partial");
  aged("folder/" + elsewhere_old, 25);
  // The function returns an error if there is one, so no value means that the save succeeded.
  ASSERT_FALSE(files::replace_user_file(root() / "folder" / "bundle.zip", "new").has_value());
  std::vector<std::string> expected{mine, elsewhere, "bundle.zip"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(root() / "folder"), expected);
}

// Saves killed mid-write, many times, each at a moment its temporary is
// there: the next save leaves none of them.
TEST_F(SaveTemps, KilledSavesLeaveNoTemporaryAfterTheNextSave) {
  const fs::path folder = mkdir("bundles");
  const fs::path target = folder / "export.ostrel-migration";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_us(0, 2000);
  auto temporaries = [&] {
    std::vector<std::string> names;
    for (const auto &name : names_in(folder))
      if (files::is_save_temp_name(name)) names.push_back(name);
    return names;
  };
  const int trials = 12;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    platform::SpawnOptions options;
    options.program = testlib::build_dir() / "tests" / "fake-user-saver";
    options.args = {target.string()};
    options.stdout_mode = platform::Stdio::pipe;
    options.stderr_mode = platform::Stdio::inherit;
    // A failed ASSERT leaves the test early, perhaps while the child is stopped; this keeps it
    // from outliving the test.
    options.kill_on_drop = true;
    options.environment.set("ASAN_OPTIONS", "detect_leaks=0");
    auto child = platform::spawn(options);
    ASSERT_TRUE(child.ok()) << child.error();
    auto out = child->take_stdout();
    char ready[8] = {};
    // Blocks until the helper writes its first output, so the sampling below starts with a running
    // process.
    ASSERT_EQ(::read(out.get(), ready, sizeof ready), 6);
    // The dashes on both sides keep pid 12 from matching 123. The filter also ignores temporaries
    // of earlier trials, which may still be in the folder.
    const std::string writer = "-" + std::to_string(child->pid()) + "-";
    auto has_own = [&] {
      for (const auto &name : temporaries())
        if (name.find(writer) != std::string::npos) return true;
      return false;
    };
    // Stopped at random moments until one finds a temporary of this writer.
    bool caught = false;
    // The delays average about 1 ms, so the bound allows roughly 20 seconds of sleeping before the
    // trial is given up.
    for (int sample = 0; sample < 20000 && !caught; ++sample) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      ASSERT_TRUE(child->signal(SIGSTOP).ok());
      int raw = 0;
      // SIGSTOP takes effect some time after it is sent. Waiting with WUNTRACED returns once the
      // child has really stopped, so the folder cannot change under has_own.
      ASSERT_EQ(::waitpid(child->pid(), &raw, WUNTRACED), child->pid());
      ASSERT_TRUE(WIFSTOPPED(raw)) << "the saver stopped by itself";
      caught = has_own();
      if (!caught) {
        ASSERT_TRUE(child->signal(SIGCONT).ok());
      }
    }
    ASSERT_TRUE(caught) << "no moment with a temporary was found";
    // SIGKILL also ends a stopped process and gives it no chance to clean up, so the temporary
    // just seen stays. The wait below reaps the child, after which its pid no longer counts as a
    // live writer.
    ASSERT_TRUE(child->signal(SIGKILL).ok());
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    ASSERT_EQ(status->signal(), SIGKILL) << status->text();
  }
  // Without a leftover the final check would prove nothing. The last killed writer's file must
  // still be here, as nothing has saved into the folder since.
  ASSERT_FALSE(temporaries().empty());
  ASSERT_FALSE(files::replace_user_file(target, "the next save").has_value());
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_EQ(testlib::read_file(target), "the next save");
}

// Runs the same litter through two ways of saving, a replaced file and a written download, since
// both have to clear old leftovers.
TEST_F(SaveTemps, ASaveRemovesLeftoversOlderThanADay) {
  litter("replaced");
  ASSERT_FALSE(files::replace_file(root() / "replaced" / "bundle.zip", "new").has_value());
  auto expected = kept;
  expected.push_back("bundle.zip");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(root() / "replaced"), expected);

  litter("downloads");
  ASSERT_TRUE(drive_files::write_download(root() / "downloads" / "file.bin", {1, 2}).ok());
  expected = kept;
  expected.push_back("file.bin");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(root() / "downloads"), expected);
}

TEST_F(SaveTemps, TheTemporaryOfASaveIsRecognisable) {
  int error = 0;
  auto temp = files::create_dot_temp(root(), error);
  ASSERT_TRUE(temp.has_value()) << error;
  EXPECT_TRUE(files::is_save_temp_name(temp->path.filename().string())) << temp->path;
  // The temporary lies in the target folder itself, which keeps a later rename within one file
  // system and lets the next save there find it.
  EXPECT_EQ(temp->path.parent_path(), root());
}

}  // namespace
}  // namespace ostrel::files_test
