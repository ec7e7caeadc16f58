// End-to-end: the product's console page calls commands as a person would
// (filter, pick, edit the arguments, invoke) on a private X display.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "e2e/desktop_session.hpp"

namespace ostrel::e2e {
namespace {

class ConsoleE2E : public DesktopSession {
 protected:
  // Starts the product and waits until its console has painted.
  void start_product() {
    launch(testlib::build_dir() / "src" / "ostrel-desktop");
    window_ = find_window("Ostrel");
    ASSERT_FALSE(window_.empty()) << "no window titled Ostrel appeared";
    origin_ = geometry(window_);
    // The painted console makes a large picture; a plain fill a small one.
    ASSERT_TRUE(eventually(
        [&] { return std::filesystem::file_size(screenshot("console-start.png")) > 20000u; }, 40s,
        500ms))
        << "the console page did not paint";
  }

  // Filters the list down to the command, picks it, types its arguments and invokes it.
  void invoke(const std::string &command, const std::string &arguments) {
    tool(kXdotool, {"windowfocus", "--sync", window_});
    tool(kXdotool, {"mousemove", std::to_string(origin_["Absolute upper-left X"] + 150),
                    std::to_string(origin_["Absolute upper-left Y"] + 80), "click", "1"});
    key("ctrl+a");
    type(command);
    for (const char *k : {"Tab", "Return", "Tab"}) key(k);
    key("ctrl+a");
    type(arguments);
    for (const char *k : {"Tab", "Return"}) key(k);
  }

  std::string window_;
  std::map<std::string, int> origin_;
};

// A preview registered from the page shows in the console's sandboxed frame,
// served by the preview scheme: its magenta page fills part of the screen.
TEST_F(ConsoleE2E, RegisteredPreviewRendersInASandboxedFrame) {
  start_product();
  const auto before = colour_share(screenshot("console-preview-before.png"), "#ff00ff");
  EXPECT_EQ(before, 0.0);
  invoke("register_html_preview",
         R"({"html": "<html><body bgcolor=#ff00ff><p>preview</p></body></html>"})");
  double share = 0;
  std::filesystem::path shot;
  eventually(
      [&] {
        shot = screenshot("console-preview.png");
        share = colour_share(shot, "#ff00ff");
        return share > 0.02;
      },
      30s, 500ms);
  // The frame is at most the call column's width by 220 pixels.
  EXPECT_GT(share, 0.02) << "the preview did not render; see " << shot;
  EXPECT_LT(share, 0.2) << "the preview is not confined to its frame";
}

// Bootstrap against the fake local server laid out beside the program: the
// console shows the connection and the server wrote the profile's record.
TEST_F(ConsoleE2E, ServerBootstrapConnects) {
  ASSERT_TRUE(std::filesystem::exists(testlib::build_dir() / "src" / "resources" / "veltan-server" /
                                      "bin" / "veltan-server"));
  start_product();
  invoke("veltan_server_bootstrap", R"({"accountId": "e2e-account", "directory": null})");
  auto record = [&] {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_ / "home"))
      if (entry.path().filename() == "connection.json") return entry.path();
    return std::filesystem::path();
  };
  ASSERT_TRUE(eventually([&] { return !record().empty(); }, 60s))
      << "the server wrote no connection record";
  auto connection = support::json::parse(testlib::read_file(record()));
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ((*connection)["profile"]["accountId"], "e2e-account");
  EXPECT_TRUE(
      (*connection)["server"]["baseUrl"].get<std::string>().starts_with("http://127.0.0.1:"))
      << connection->dump();
  std::this_thread::sleep_for(1s);  // the answer is painted
  screenshot("console-bootstrap.png");
}

// A save panel from a command, completed by key presses: the file holds the bytes.
TEST_F(ConsoleE2E, SavePanelCompletesASave) {
  start_product();
  const auto folder = dir_ / "saved";
  std::filesystem::create_directories(folder);
  const auto target = folder / "drive-e2e.txt";

  auto windows = [&] {
    std::set<std::string> ids;
    std::istringstream found(tool(kXdotool, {"search", "--onlyvisible", "--class", "ostrel"}).out);
    for (std::string id; std::getline(found, id);) ids.insert(id);
    return ids;
  };
  const auto before = windows();
  invoke("save_drive_file", R"({"suggestedName": "drive-e2e.txt", "bytes": [104, 105, 10]})");
  std::string panel;
  const bool shown = eventually(
      [&] {
        for (const auto &id : windows())
          if (!before.contains(id)) panel = id;
        return !panel.empty();
      },
      60s);
  if (!shown) screenshot("console-save-missing.png");
  ASSERT_TRUE(shown) << "no save panel appeared";
  // The keys go to the panel once it has the focus, however long it takes to get it.
  tool(kXdotool, {"windowfocus", "--sync", panel});
  screenshot("console-save-panel.png");
  // The name field has the focus: a full path there picks the folder too.
  key("ctrl+a");
  type(target.string());
  key("Return");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(target); }, 30s))
      << "the save did not complete";
  EXPECT_TRUE(eventually([&] { return testlib::read_file(target) == "hi\n"; }, 10s));
  std::this_thread::sleep_for(500ms);
  screenshot("console-saved.png");
}

}  // namespace
}  // namespace ostrel::e2e
