// The open-with menu and opening: programs found only in the given folders,
// the checks in their order, and the launches made.

#include "files/artifacts/open_targets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/app_harness.hpp"
#include "files/files_fixture.hpp"

namespace ostrel::files_test {
namespace {

using artifact_open_targets::list_targets;
using artifact_open_targets::open_file;

// One call of the recording starter, kept in place of a real process.
struct Started {
  fs::path program;
  std::vector<std::string> args;
};

class OpenTargets : public FilesTest {
 protected:
  // The mode is set by a separate chmod, so the umask cannot change it. The scripts are never run
  // in these tests, because the starter only records.
  fs::path program(const std::string &dir, const std::string &name, mode_t mode = 0755) {
    fs::path path = write(dir + "/" + name, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), mode);
    return path;
  }
  // The order matters: usr-bin is searched before home-bin. Programs installed on the test machine
  // play no part, since only these two folders are searched.
  std::vector<fs::path> dirs() const { return {root() / "usr-bin", root() / "home-bin"}; }
  Status open(const std::string &path, const std::string &id) {
    return open_file(launcher(), starter, path, id, dirs());
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto &target : list_targets(dirs())) out.push_back(target["id"]);
    return out;
  }

  std::vector<Started> started;
  // Always reports success and starts nothing, so a test sees the exact program and arguments in
  // started.
  artifact_open_targets::Starter starter = [this](const fs::path &p,
                                                  const std::vector<std::string> &args) {
    started.push_back({p, args});
    return ok();
  };
};

TEST_F(OpenTargets, CatalogueHasItsRowsInOrder) {
  // These numbers pin the table: adding or removing a row, or an extension of the first one, means
  // changing them here as well.
  ASSERT_EQ(artifact_open_targets::KNOWN_APPLICATIONS.size(), 19u);
  EXPECT_EQ(artifact_open_targets::KNOWN_APPLICATIONS.front().id, "vscode");
  EXPECT_EQ(artifact_open_targets::KNOWN_APPLICATIONS.front().extensions.size(), 41u);
  EXPECT_EQ(artifact_open_targets::KNOWN_APPLICATIONS.back().id, "terminal");
  // An empty extension list means no limit on the file type, not that nothing can be opened: the
  // terminal opens a .MD file further down.
  EXPECT_TRUE(artifact_open_targets::KNOWN_APPLICATIONS.back().extensions.empty());
}

TEST_F(OpenTargets, MenuListsFoundProgramsThenTheSystemTargets) {
  // Neither program folder exists yet. That is no error; the menu falls back to the two system
  // targets.
  EXPECT_EQ(ids(), (std::vector<std::string>{"default", "finder"}));
  // One application can have several program names: code-oss fills the vscode row here, and a
  // program named code does so in a later test.
  fs::path code = program("home-bin", "code-oss");
  program("usr-bin", "zed", 0644);        // not executable
  mkdir("usr-bin/subl");                  // not a regular file
  program("home-bin", "cursor");
  fs::path early = program("usr-bin", "cursor");  // the earlier folder wins
  shell::Json menu = list_targets(dirs());
  // vscode and cursor, then the two system targets. The zed and subl candidates have the right
  // names but cannot be run as programs.
  ASSERT_EQ(menu.size(), 4u);
  // The extensions are copied from the answer itself, so this checks the other fields only; their
  // number is pinned in the catalogue test.
  EXPECT_EQ(menu[0].dump(), (shell::Json{{"id", "vscode"},
                                         {"label", "VS Code"},
                                         {"kind", "editor"},
                                         {"extensions", menu[0]["extensions"]},
                                         {"iconPath", code.string()}})
                                .dump());
  // For a program that was found, iconPath is the path of the program itself.
  EXPECT_EQ(menu[1]["iconPath"], early.string());
  EXPECT_EQ(menu[2].dump(),
            R"({"id":"default","label":"Default app","kind":"system","extensions":[],"iconPath":null})");
  EXPECT_EQ(menu[3]["iconPath"], "/System/Library/CoreServices/Finder.app");
}

TEST_F(OpenTargets, ChecksComeInOrder) {
  fs::path pdf = write("doc.pdf", "%PDF");
  mkdir("folder");
  // Each case also breaks a later rule where it can, which proves the order. The unknown id "nope"
  // goes unreported while the path is bad. "word" is not installed either, yet the answer is about
  // the file type, so that check comes before the search. Ids are case-sensitive, and a file
  // without an extension does not match a target that lists some.
  struct Case {
    std::string path, id, error;
  } cases[] = {
      {"rel/doc.pdf", "nope", "An absolute file path is required"},
      {"~", "nope", "An absolute file path is required"},
      {(root() / "missing").string(), "nope", "The file is missing or inaccessible"},
      {(root() / "folder").string(), "nope", "The path is not a file"},
      {pdf.string(), "VSCode", "Unknown open target"},
      {pdf.string(), "word", "This application is not supported for this file type"},
      {pdf.string(), "wps", "This application is no longer available. Refresh the open menu."},
      {write("noext", "").string(), "vscode", "This application is not supported for this file type"},
  };
  for (const auto &c : cases) EXPECT_EQ(open(c.path, c.id).error(), c.error) << c.path << " " << c.id;
  // A refusal must leave no trace: nothing started and nothing sent to the launcher.
  EXPECT_TRUE(started.empty());
  EXPECT_TRUE(launch_requests().empty());
}

TEST_F(OpenTargets, OpensWithProgramsAndSystemTargets) {
  testlib::ScopedEnv home("HOME", root().string());
  // The capital extension checks that types are matched without regard to case.
  fs::path md = write("notes/a.MD", "# a");
  fs::path code = program("usr-bin", "code");
  fs::path term = program("usr-bin", "konsole");
  ASSERT_TRUE(open("~/notes/a.MD", "vscode"));
  ASSERT_TRUE(open(md.string(), "terminal"));
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].program, code);
  // The program receives the full path. No shell is involved that would expand the "~".
  EXPECT_EQ(started[0].args, std::vector<std::string>{md.string()});
  EXPECT_EQ(started[1].program, term);
  // The terminal gets the file's folder as its working directory, not the file.
  EXPECT_EQ(started[1].args, (std::vector<std::string>{"--workdir", (root() / "notes").string()}));

  // An empty object without an "error" key counts as success.
  launch_answers({Json::object(), Json::object()});
  // System targets go through the launcher instead of the starter: "default" opens the file and
  // "finder" reveals it.
  ASSERT_TRUE(open(md.string(), "default"));
  ASSERT_TRUE(open(md.string(), "finder"));
  auto launches = launch_requests();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0]["kind"], "open");
  EXPECT_EQ(launches[0]["target"], md.string());
  EXPECT_EQ(launches[1]["kind"], "reveal");

  launch_answers({Json{{"error", "no file manager"}}});
  EXPECT_EQ(open(md.string(), "finder").error(), "Could not open application: no file manager");
}

TEST(StartProgram, ReportsStartFailuresAndEarlyExits) {
  testlib::TempDir dir;
  fs::path failing = dir.path() / "failing";
  // Exits at once with status 3, which has to be reported although the start itself worked.
  testlib::write_file(failing, "#!/bin/sh\nexit 3\n");
  ::chmod(failing.c_str(), 0755);
  fs::path lasting = dir.path() / "lasting";
  // With exec the shell becomes the sleep process, so no child is left behind. One second is well
  // beyond the 200 ms for which the call below watches.
  testlib::write_file(lasting, "#!/bin/sh\nexec sleep 1\n");
  ::chmod(lasting.c_str(), 0755);
  EXPECT_EQ(artifact_open_targets::start_program(failing, {"x"}).error(),
            "The application launcher failed (exit status: 3)");
  auto missing = artifact_open_targets::start_program(dir.path() / "none", {});
  ASSERT_FALSE(missing);
  // Only the beginning is compared, since the rest depends on the system's own error text.
  EXPECT_TRUE(missing.error().starts_with("Could not open application: ")) << missing.error();
  // A program still running after the wait counts as started; the call does not wait for it to
  // end.
  EXPECT_TRUE(artifact_open_targets::start_program(lasting, {}, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace ostrel::files_test
