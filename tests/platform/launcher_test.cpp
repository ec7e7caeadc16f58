// The desktop launcher with its desktop calls recorded instead of made.

#include "platform/launcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testlib/testlib.hpp"

namespace ostrel::platform {
namespace {

namespace fs = std::filesystem;

// Keeps the URIs the launcher hands to the desktop. The lambdas capture this, so a Recorder must
// stay in place and outlive its launcher. file_manager is read at each call and can be switched
// after the launcher is built.
struct Recorder {
  std::vector<std::string> opened;
  std::vector<std::string> shown;
  bool file_manager = true;

  DesktopCalls calls() {
    return DesktopCalls{[this](const std::string &uri) -> Status {
                          opened.push_back(uri);
                          return ok();
                        },
                        [this](const std::string &uri) -> Status {
                          shown.push_back(uri);
                          if (!file_manager) return fail("ServiceUnknown");
                          return ok();
                        }};
  }
};

shell::LaunchRequest request(shell::LaunchKind kind, std::string target) {
  shell::LaunchRequest r;
  r.kind = kind;
  r.target = std::move(target);
  return r;
}

TEST(FileUri, EncodesReservedBytes) {
  // Left as they are, "#" would begin a fragment and "?" a query, and "%" would be read as an
  // escape.
  EXPECT_EQ(file_uri("/tmp/a b#c%d?.txt").value_or("?"), "file:///tmp/a%20b%23c%25d%3F.txt");
  // Each UTF-8 byte is escaped on its own: two characters of three bytes give six escapes.
  EXPECT_EQ(file_uri("/tmp/报告").value_or("?"), "file:///tmp/%E6%8A%A5%E5%91%8A");
  EXPECT_FALSE(file_uri("relative").ok());
}

TEST(DesktopLauncher, OpensTheCanonicalPathAsOneUri) {
  testlib::TempDir dir;
  testlib::write_file(dir / "my file.txt", "x");
  fs::create_symlink(dir / "my file.txt", dir / "link");
  Recorder recorder;
  DesktopLauncher launcher(recorder.calls());
  ASSERT_TRUE(launcher.launch(request(shell::LaunchKind::Open, (dir / "link").string())).ok());
  ASSERT_EQ(recorder.opened.size(), 1u);
  // The launch went through the symlink, but the URI names the file it points to, with the space
  // as %20.
  EXPECT_EQ(recorder.opened[0], *file_uri(fs::canonical(dir / "my file.txt").string()));

  EXPECT_FALSE(launcher.launch(request(shell::LaunchKind::Open, "relative/file")).ok());
  EXPECT_FALSE(launcher.launch(request(shell::LaunchKind::Open, (dir / "missing").string())).ok());
  // Still 1: the relative and the missing path were refused before any desktop call.
  EXPECT_EQ(recorder.opened.size(), 1u);
}

TEST(DesktopLauncher, RevealFallsBackToOpeningTheParent) {
  testlib::TempDir dir;
  testlib::write_file(dir / "f.txt", "x");
  // Canonical, because the temporary directory may itself lie behind a symlink and the URIs are
  // compared as text.
  const std::string file = fs::canonical(dir / "f.txt").string();
  Recorder recorder;
  DesktopLauncher launcher(recorder.calls());
  ASSERT_TRUE(launcher.launch(request(shell::LaunchKind::Reveal, file)).ok());
  EXPECT_EQ(recorder.shown, std::vector<std::string>{*file_uri(file)});
  EXPECT_TRUE(recorder.opened.empty());

  // The same launcher now gets an error from the show call and opens the folder that holds the
  // file instead.
  recorder.file_manager = false;
  ASSERT_TRUE(launcher.launch(request(shell::LaunchKind::Reveal, file)).ok());
  EXPECT_EQ(recorder.opened,
            std::vector<std::string>{*file_uri(fs::path(file).parent_path().string())});
}

TEST(DesktopLauncher, OpensWebMailAndPhoneAddressesAndNoChosenPrograms) {
  Recorder recorder;
  DesktopLauncher launcher(recorder.calls());
  for (const char *address : {"https://example.com/x", "mailto:team@example.com", "tel:123"})
    EXPECT_TRUE(launcher.launch(request(shell::LaunchKind::OpenUrl, address)).ok()) << address;
  // Only web, mail and phone addresses pass; a scheme that could reach local files, scripts or
  // network shares is refused.
  for (const char *address : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share"})
    EXPECT_FALSE(launcher.launch(request(shell::LaunchKind::OpenUrl, address)).ok()) << address;
  EXPECT_FALSE(launcher.launch(request(shell::LaunchKind::OpenWith, "/tmp")).ok());
  // The exact list also shows that no refused request reached the desktop.
  EXPECT_EQ(recorder.opened, (std::vector<std::string>{"https://example.com/x",
                                                       "mailto:team@example.com", "tel:123"}));
}

}  // namespace
}  // namespace ostrel::platform
