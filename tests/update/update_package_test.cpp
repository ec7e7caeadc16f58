/*
 * Drives the unpacking of an update zip, the swap of an install folder for the unpacked tree, and
 * the settling that runs when the program next starts. Each test builds its archive and folders
 * inside a fresh temporary directory, where the install, its staging folders and the previous tree
 * are siblings. After a call the tests compare the error text and the complete list of names in
 * that directory, so a forgotten staging folder fails a test as surely as a wrong program file.
 * Failures are provoked through the swap's step callback, permission bits and process limits,
 * which the scoped helpers put back afterwards.
 */
#include "update/update_package.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "package_zip.hpp"
#include "testlib/deep_tree.hpp"
#include "testlib/log_capture.hpp"
#include "testlib/testlib.hpp"
#include "testlib/unprivileged.hpp"
#include "testlib/zip_shapes.hpp"
#include "update/install_swap.hpp"

namespace ostrel::desktop_updater {
namespace {
namespace fs = std::filesystem;
using testing::Entry;
using testing::marker_entry;
using testing::names_in;

// The marker in the install folder and the marker in the package both have to name this id; the
// cases below that use org.other.app are refused for that reason.
constexpr const char *kId = "example.ostrel.desktop";

// Callers create the folder "into" first. The object returned by open_read is a temporary that
// lives until the end of the full expression, so what get() yields stays usable throughout the
// call.
Status extract(const testlib::TempDir &tmp, const std::vector<Entry> &entries) {
  testing::write_zip(tmp / "p.zip", entries);
  return extract_package(testing::open_read(tmp / "p.zip").get(), tmp / "into");
}

// The archive stays in the temporary directory, which is why p.zip appears in the name lists
// checked after an install.
Status install(const testlib::TempDir &tmp, const fs::path &tree, const std::vector<Entry> &entries,
               const SwapOptions &options = {}) {
  testing::write_zip(tmp / "p.zip", entries);
  return install_package_tree(testing::open_read(tmp / "p.zip").get(), {tree, "ostrel-desktop"},
                              kId, options);
}

// An install tree of the application: its program, a stale resource and the marker.
fs::path make_tree(const testlib::TempDir &tmp) {
  // The mode is set with chmod after creation because create_directories is subject to the umask,
  // and the swap test compares the folder's mode with exactly 0755.
  const fs::path tree = tmp / "ostrel";
  fs::create_directories(tree / "resources");
  testlib::write_file(tree / "ostrel-desktop", "old program");
  testlib::write_file(tree / "resources" / "stale", "old");
  // Version 1.0.0 differs from the 2.0.0 read after a swap, so the marker alone tells which tree
  // is in place.
  testlib::write_file(tree / std::string(kInstallMarkerName), testing::marker_for(kId, "1.0.0"));
  ::chmod(tree.c_str(), 0755);
  return tree;
}

// The modes are whole st_mode values in octal: 0100755 is a regular file with execute bits, 040755
// a folder. The manifest entry gives no mode, and its parent veltan-server has no entry of its
// own, so unpacking has to create that folder.
std::vector<Entry> new_tree() {
  return {{"ostrel-desktop", "new program", 0100755},
          {"resources/", "", 040755},
          {"resources/veltan-server/manifest.json", "{}"},
          marker_entry(kId)};
}

TEST(UpdatePackage, RefusesEntriesThatCouldEscapeOrAreNotPlainFiles) {
  struct Case {
    Entry entry;
    const char *why;
  };
  // The type bits of the mode decide the last two cases: 0120777 makes an entry a symbolic link
  // whose content is its target, and 010644 makes it a FIFO.
  const Case cases[] = {
      {{"/etc/passwd", "x"}, "absolute"},
      {{"../outside", "x"}, "parent"},
      {{"bin/../../outside", "x"}, "inner parent"},
      {{"./app", "x"}, "dot segment"},
      {{"bin//app", "x"}, "empty segment"},
      {{"bin\\..\\app", "x"}, "backslash"},
      {{"link", "/etc/passwd", 0120777}, "symbolic link"},
      {{"fifo", "", 010644}, "fifo"},
  };
  for (const auto &c : cases) {
    testlib::TempDir tmp;
    fs::create_directory(tmp / "into");
    // The first entry is acceptable by itself, so the refusal has to come from the second one.
    auto status = extract(tmp, {{"app", "bin", 0100755}, c.entry});
    ASSERT_FALSE(status.ok()) << c.why;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(status.error().rfind("update_package_invalid: ", 0), 0u) << status.error();
    // Seen from "into", both "../outside" and "bin/../../outside" would land here, one level above
    // the target.
    EXPECT_FALSE(fs::exists(tmp / "outside")) << c.why;
    EXPECT_FALSE(fs::is_symlink(tmp / "into" / "link")) << c.why;
  }
  testlib::TempDir tmp;
  fs::create_directory(tmp / "into");
  // Nothing that is not a zip opens, an empty file included; nor does an
  // archive of no entries.
  for (const std::string &junk : {std::string("not a zip"), std::string(),
                                  std::string("PK\x05\x06", 4) + std::string(18, '\0')}) {
    testlib::write_file(tmp / "junk", junk);
    // The third sample is a bare end-of-central-directory record, a 4-byte signature and 18 zero
    // bytes. Its 22 bytes form a well-formed archive without entries, so it gets the "empty
    // archive" message while the other two samples, of 9 and 0 bytes, do not count as zip files.
    EXPECT_EQ(extract_package(testing::open_read(tmp / "junk").get(), tmp / "into").error(),
              junk.size() == 22 ? "update_package_invalid: empty archive" : "update_package_invalid: not a zip archive")
        << junk.size() << " bytes";
  }
  // The name "a" is a file in the first entry and would have to be a folder for the second, so the
  // two cannot both be unpacked.
  EXPECT_FALSE(extract(tmp, {{"a", "1"}, {"a/b", "2"}}).ok());
}

// As for Workbench packages: the last header is broken, so a refusal after
// libzip had walked the directory would not be this one.
TEST(UpdatePackage, AMillionEntriesAreRefusedBeforeTheirTableIsBuilt) {
  // The ordinary end record counts entries in 16 bits, so a million needs ZIP64. The second shape
  // goes without it: 15 * 65536 + 5000 is 988040, of which 16 bits can hold only 5000, so a limit
  // that relied on that field would let the archive through.
  const testlib::ZipShape shapes[] = {
      {.headers = 1000000, .zip64 = true, .damage_last = true},
      {.headers = 15 * 65536 + 5000, .damage_last = true},
  };
  for (const auto &shape : shapes) {
    testlib::TempDir tmp;
    fs::create_directory(tmp / "into");
    testlib::write_zip_shape(tmp / "p.zip", shape);
    EXPECT_EQ(extract_package(testing::open_read(tmp / "p.zip").get(), tmp / "into").error(),
              "update_package_invalid: too many entries")
        << shape.headers;
    // The refusal comes before anything is written to the target.
    EXPECT_TRUE(fs::is_empty(tmp / "into"));
  }
}

// Running from ~/.local/bin or /usr/local/bin must never replace the folder.
TEST(UpdatePackage, AFolderThatIsNotAnInstallTreeIsRefusedAndUntouched) {
  // The marker function prepares the folder for its case, by writing a marker, making a folder of
  // that name or doing nothing; error_part is the piece of the message that tells the cases apart.
  struct Case {
    const char *why;
    std::function<void(const fs::path &)> marker;
    const char *error_part;
  };
  const Case cases[] = {
      {"no marker", [](const fs::path &) {}, "holds no install marker (ostrel-install.json)"},
      {"another application's marker",
       [](const fs::path &bin) {
         testlib::write_file(bin / "ostrel-install.json", testing::marker_for("org.other.app"));
       },
       "names org.other.app, not example.ostrel.desktop"},
      {"a marker that is not JSON",
       [](const fs::path &bin) { testlib::write_file(bin / "ostrel-install.json", "{"); },
       "cannot be read"},
      {"a marker that is a folder",
       [](const fs::path &bin) { fs::create_directory(bin / "ostrel-install.json"); },
       "cannot be read: not a regular file"},
  };
  for (const auto &c : cases) {
    testlib::TempDir tmp;
    const fs::path bin = tmp / "bin";
    fs::create_directories(bin);
    testlib::write_file(bin / "ostrel-desktop", "old program");
    testlib::write_file(bin / "other-tool", "someone else's");
    testlib::write_file(bin / "another-tool", "someone else's too");
    c.marker(bin);
    // Taken after the marker step, so the comparison below covers the marker as well as the tools.
    const auto before = names_in(bin);
    auto status = install(tmp, bin, new_tree());
    ASSERT_FALSE(status.ok()) << c.why;
    EXPECT_EQ(status.error().rfind("update_install_unsupported: ", 0), 0u) << status.error();
    EXPECT_NE(status.error().find(c.error_part), std::string::npos) << status.error();
    EXPECT_EQ(names_in(bin), before) << c.why;
    EXPECT_EQ(testlib::read_file(bin / "other-tool"), "someone else's");
    EXPECT_EQ(testlib::read_file(bin / "ostrel-desktop"), "old program");
    // Staging folders are made beside the install folder, so a leftover would show up in this
    // list.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"bin", "p.zip"})) << c.why;
  }
}

TEST(UpdatePackage, SwapsAMarkedTreeAndKeepsThePreviousBesideIt) {
  // Both ways of swapping, with and without an exchange, have to end in the same state on disk.
  for (bool exchange : {true, false}) {
    testlib::TempDir tmp;
    const fs::path tree = make_tree(tmp);
    std::vector<std::string> steps;
    // The callback receives the name of each step as it is reached. It holds a reference to the
    // vector above, which therefore has to outlive the install call.
    SwapOptions options{exchange, [&](std::string_view s) { steps.emplace_back(s); }};
    auto status = install(tmp, tree, new_tree(), options);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(steps, (std::vector<std::string>{"staged", "between", "swapped"}));
    EXPECT_EQ(testlib::read_file(tree / "ostrel-desktop"), "new program");
    EXPECT_EQ(testlib::read_file(tree / "resources" / "veltan-server" / "manifest.json"), "{}");
    // The folder is replaced as a whole, not merged, so a file missing from the package disappears
    // from the install.
    EXPECT_FALSE(fs::exists(tree / "resources" / "stale"));
    EXPECT_EQ(read_install_marker(tree)->version, "2.0.0");
    EXPECT_EQ(fs::status(tree / "ostrel-desktop").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // The manifest's entry carried no mode, and it must not come out executable merely because the
    // program did.
    EXPECT_EQ(fs::status(tree / "resources" / "veltan-server" / "manifest.json").permissions() &
                  fs::perms::owner_exec,
              fs::perms::none);
    // The tree keeps the install's permissions, not the staging folder's 0700.
    EXPECT_EQ(fs::status(tree).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    // The previous tree stays until the new program has started.
    const fs::path previous = tmp / ".ostrel.previous";
    // The name is built from the install folder's own: "ostrel" gives the hidden sibling
    // ".ostrel.previous".
    EXPECT_EQ(previous_tree_path(tree), previous);
    EXPECT_EQ(testlib::read_file(previous / "ostrel-desktop"), "old program");
    EXPECT_EQ(testlib::read_file(previous / "resources" / "stale"), "old");
    EXPECT_EQ(names_in(tmp.path()),
              (std::vector<std::string>{".ostrel.previous", "ostrel", "p.zip"}));

    // A second update replaces the first one's leftover previous tree.
    auto again = install(tmp, tree, new_tree(), {exchange, {}});
    // This second run passed an empty callback, so observing the steps is optional.
    ASSERT_TRUE(again.ok()) << again.error();
    // The previous tree is now the one placed by the first update, hence "new program" where "old
    // program" stood before.
    EXPECT_EQ(testlib::read_file(previous / "ostrel-desktop"), "new program");
    EXPECT_EQ(names_in(tmp.path()),
              (std::vector<std::string>{".ostrel.previous", "ostrel", "p.zip"}));
  }
}

TEST(UpdatePackage, APackageWithoutTheProgramOrItsMarkerLeavesTheInstallAlone) {
  struct Case {
    const char *why;
    std::vector<Entry> entries;
  };
  // The escaping entry comes last, after a valid program and marker, which shows that one bad
  // entry refuses the whole package. Mode 0100644 lacks the execute bits a program needs.
  const Case cases[] = {
      {"no program", {{"other", "x", 0100755}, marker_entry(kId)}},
      {"program not executable", {{"ostrel-desktop", "x", 0100644}, marker_entry(kId)}},
      {"an entry that escapes",
       {{"ostrel-desktop", "x", 0100755}, marker_entry(kId), {"../e", "x"}}},
      {"no marker", {{"ostrel-desktop", "x", 0100755}}},
      {"another application's package",
       {{"ostrel-desktop", "x", 0100755}, marker_entry("org.other.app")}},
  };
  for (const auto &c : cases) {
    testlib::TempDir tmp;
    const fs::path tree = make_tree(tmp);
    auto status = install(tmp, tree, c.entries);
    ASSERT_FALSE(status.ok()) << c.why;
    EXPECT_EQ(status.error().rfind("update_package_invalid: ", 0), 0u) << status.error();
    EXPECT_EQ(testlib::read_file(tree / "ostrel-desktop"), "old program") << c.why;
    // Neither a staging folder nor a previous tree may remain, since the swap was never begun.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"ostrel", "p.zip"})) << c.why;
  }
}

TEST(UpdatePackage, AFailedSwapPutsThePreviousTreeBackAtOnce) {
  for (bool exchange : {true, false}) {
    testlib::TempDir tmp;
    const fs::path tree = make_tree(tmp);
    // Between the renames the new tree vanishes, so the second step fails.
    SwapOptions options{exchange, [&](std::string_view step) {
                          // Where the new tree sits at this step depends on the kind of swap. With
                          // an exchange it already has the previous tree's name, waiting to trade
                          // places with the install. Without one the old tree has moved to that
                          // name and the new one is still in its staging folder. Removing the
                          // wrong one would destroy the old program that the test expects back.
                          if (step != "between") return;
                          for (const auto &name : names_in(tmp.path()))
                            if (name.starts_with(exchange ? ".ostrel.previous" : ".ostrel.update-"))
                              fs::remove_all(tmp / name);
                        }};
    auto status = install(tmp, tree, new_tree(), options);
    ASSERT_FALSE(status.ok());
    // The whole text is compared: this failure carries its code and no further detail.
    EXPECT_EQ(status.error(), "update_install_failed");
    EXPECT_EQ(testlib::read_file(tree / "ostrel-desktop"), "old program") << exchange;
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"ostrel", "p.zip"})) << exchange;
  }
}

// The system refusing a directory or a file is the install's failure, with
// its path and cause, never a fault of the package's.
TEST(UpdatePackage, AnUnwritableTargetNamesItsPathAndCause) {
  // The second member is the path expected in the error. The manifest case names "resources",
  // because the missing parent folder has to be created before the file and is refused first.
  const std::pair<Entry, const char *> cases[] = {
      {{"ostrel-desktop", "x", 0100755}, "ostrel-desktop"},
      {{"resources/", "", 040755}, "resources"},
      {{"resources/manifest.json", "{}"}, "resources"},
  };
  for (const auto &[entry, refused] : cases) {
    testlib::TempDir tmp;
    fs::create_directory(tmp / "into");
    testing::write_zip(tmp / "p.zip", {entry});
    // Permission bits do not hold back root, so the check runs as an ordinary user. The archive is
    // written beforehand, and only then is "into" reduced to read and enter, which forbids
    // creating anything in it.
    testlib::run_unprivileged({tmp.path()}, [&] {
      fs::permissions(tmp / "into", fs::perms::owner_read | fs::perms::owner_exec);
      EXPECT_EQ(extract_package(testing::open_read(tmp / "p.zip").get(), tmp / "into").error(),
                "update_install_failed: cannot create " + (tmp / "into" / refused).string() +
                    ": Permission denied");
    });
  }
}

// Writes past a one-byte file size limit fail (SIGXFSZ ignored, so as EFBIG).
class FileSizeLimit {
 public:
  // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
  // the soft one again without privileges. Unless ignored, SIGXFSZ would end the whole test
  // process instead of letting write return an error.
  FileSizeLimit() {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
    handler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  // The limit goes back first, so the signal is still ignored for as long as a write could exceed
  // it.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t handler_ = SIG_DFL;
};

TEST(UpdatePackage, AFailedWriteNamesItsPathAndCause) {
  testlib::TempDir tmp;
  const fs::path tree = make_tree(tmp);
  testing::write_zip(tmp / "p.zip", new_tree());
  // Declared outside the inner block so that the result outlives the limit.
  Status status = ok();
  {
    // The limit applies to the whole process, so it spans the install alone; the archive above is
    // far larger than one byte and has to be written earlier.
    FileSizeLimit limit;
    status = install_package_tree(testing::open_read(tmp / "p.zip").get(), {tree, "ostrel-desktop"},
                                  kId);
  }
  ASSERT_FALSE(status.ok());
  // The staging folder's name ends in a part the test cannot know, so the message is matched by
  // its start here and by its end below.
  const std::string prefix = "update_install_failed: cannot write " + (tmp / ".ostrel.update-").string();
  EXPECT_EQ(status.error().rfind(prefix, 0), 0u) << status.error();
  EXPECT_TRUE(status.error().ends_with("/ostrel-desktop: File too large")) << status.error();
  EXPECT_EQ(testlib::read_file(tree / "ostrel-desktop"), "old program");
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"ostrel", "p.zip"}));
}

// A previous tree deeper than the descriptor limit (folders a user or a
// Workbench made under resources/) goes like any other.
TEST(UpdatePackage, APreviousTreeDeeperThanTheDescriptorLimitIsRemoved) {
  // The run function performs one of the two operations that delete a previous tree, and left
  // lists the names that remain afterwards.
  struct Case {
    const char *why;
    std::function<bool(const testlib::TempDir &, const fs::path &tree)> run;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"an install over a previous tree left behind",
       [](const testlib::TempDir &tmp, const fs::path &tree) {
         auto status = install(tmp, tree, new_tree());
         EXPECT_TRUE(status.ok()) << status.error();
         return status.ok();
       },
       {".ostrel.previous", "ostrel", "p.zip"}},
      {"the start after an update",
       [](const testlib::TempDir &, const fs::path &tree) {
         // The runner executes the job on the spot, so the removal takes place under the
         // descriptor limit and is finished when the call returns.
         return settle_install_at_start(tree / "ostrel-desktop", kId,
                                        [](std::function<void()> job) { job(); }) == tree;
       },
       {"ostrel", "p.zip"}},
  };
  for (const auto &c : cases) {
    testlib::TempDir tmp;
    const fs::path tree = make_tree(tmp);
    fs::create_directories(tmp / ".ostrel.previous" / "resources");
    // With 200 nested folders and 64 descriptors, a removal that kept one descriptor open for each
    // level would run out long before the bottom.
    testlib::DeepChain chain(tmp / ".ostrel.previous" / "resources", 200);
    testlib::write_file(chain.at(200) / "f", "f");
    testing::write_zip(tmp / "p.zip", new_tree());
    bool done = false;
    {
      testlib::DescriptorLimit limit(64);
      done = c.run(tmp, tree);
    }
    EXPECT_TRUE(done) << c.why;
    EXPECT_EQ(names_in(tmp.path()), c.left) << c.why;
    // After an install a folder called .ostrel.previous exists again, now holding the replaced
    // tree, so the name list cannot prove that the deep one went. The missing chain does.
    EXPECT_FALSE(fs::exists(tmp / ".ostrel.previous" / "resources" / "d")) << c.why;
  }
}

// --- The start after a swap ------------------------------------------------

class SettleTest : public ::testing::Test {
 protected:
  // Runs the background job at once and counts it, so a test can look at the disk right after the
  // call. The result is the install folder, or nothing when the program does not belong to an
  // install that was kept or put back.
  std::optional<fs::path> settle(const fs::path &program) {
    return settle_install_at_start(program, kId, [this](std::function<void()> job) {
      ++background_jobs_;
      job();
    });
  }
  testlib::TempDir tmp_;
  int background_jobs_ = 0;
};

TEST_F(SettleTest, TheNewProgramRemovesThePreviousTreeAndLeftoverStaging) {
  const fs::path tree = make_tree(tmp_);
  fs::create_directories(tmp_ / ".ostrel.previous" / "resources");
  fs::create_directories(tmp_ / ".ostrel.update-abc123" / "half");
  fs::create_directories(tmp_ / ".ostrel.removing-xyz");
  fs::create_directories(tmp_ / ".other.previous");
  // The name has the staging prefix, but this is a regular file, and only folders are cleared
  // away.
  testlib::write_file(tmp_ / ".ostrel.update-file", "not a folder: not ours");
  EXPECT_EQ(settle(tree / "ostrel-desktop"), tree);
  // One job removes all three leftovers: the previous, the staging and the removing folder.
  EXPECT_EQ(background_jobs_, 1);
  EXPECT_EQ(names_in(tmp_.path()),
            (std::vector<std::string>{".ostrel.update-file", ".other.previous", "ostrel"}));
  EXPECT_EQ(testlib::read_file(tree / "ostrel-desktop"), "old program");

  // Nothing left: nothing to do.
  EXPECT_EQ(settle(tree / "ostrel-desktop"), tree);
  // The count is still 1 because a start that finds no leftovers schedules no job.
  EXPECT_EQ(background_jobs_, 1);
}

TEST_F(SettleTest, AStartFromThePreviousTreePutsItBackOnlyWhenTheInstallIsGone) {
  const fs::path tree = make_tree(tmp_);
  const fs::path previous = tmp_ / ".ostrel.previous";
  // This is the state left when a swap without an exchange stops halfway: the old tree has moved
  // aside and nothing stands in its place.
  fs::rename(tree, previous);
  fs::create_directories(tmp_ / ".ostrel.update-abc123" / "new");  // the swap's unplaced tree
  testlib::LogCapture logs;
  // The program was started from the previous tree, yet the path returned is the one the tree has
  // been moved back to.
  EXPECT_EQ(settle(previous / "ostrel-desktop"), tree);
  EXPECT_EQ(testlib::read_file(tree / "ostrel-desktop"), "old program");
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"ostrel"}));
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            "an update was cut short before its new install was in place; put "
                            "the previous install back at " +
                                tree.string()));

  // With the install in place, an old copy started by hand changes nothing.
  fs::create_directories(previous);
  testlib::write_file(previous / std::string(kInstallMarkerName), testing::marker_for(kId, "0.9"));
  // The previous tree carries a valid marker here, so the existing install alone is what prevents
  // the move.
  EXPECT_EQ(settle(previous / "ostrel-desktop"), std::nullopt);
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{".ostrel.previous", "ostrel"}));
}

TEST_F(SettleTest, FoldersWithoutTheMarkerAreLeftAlone) {
  fs::create_directories(tmp_ / "bin");
  fs::create_directories(tmp_ / ".bin.previous");
  fs::create_directories(tmp_ / ".bin.update-abc");
  testlib::write_file(tmp_ / ".bin.previous" / std::string(kInstallMarkerName),
                      testing::marker_for("org.other.app"));
  // Without a marker in "bin" the matching names beside it prove nothing, so they stay.
  EXPECT_EQ(settle(tmp_ / "bin" / "ostrel-desktop"), std::nullopt);
  // With "bin" gone, a previous tree would normally be put back, which leaves the foreign id in
  // its marker as the reason for refusing.
  fs::remove(tmp_ / "bin");
  // A previous tree of another application is not ours to put back.
  EXPECT_EQ(settle(tmp_ / ".bin.previous" / "ostrel-desktop"), std::nullopt);
  EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{".bin.previous", ".bin.update-abc"}));
  EXPECT_EQ(background_jobs_, 0);
}

}  // namespace
}  // namespace ostrel::desktop_updater
