// The workspace, export and save commands through the harness: argument
// binding, raw bodies with their header, the brand's names and the
// application's own folders.

#include <gtest/gtest.h>

#include "../app/app_harness.hpp"
#include "support/base64.hpp"

namespace ostrel::testlib {
namespace {

namespace fs = std::filesystem;

class Files2Commands : public testing::Test {
 protected:
  // Scripts the answer for a later file dialog, so it has to be called before the command that
  // opens one.
  void answer_dialog(Json answer) {
    client.call(Json{{"op", "dialog"}, {"answers", Json::array({std::move(answer)})}});
  }
  // Invokes a command with raw bytes as its body, where client.invoke sends JSON arguments. The
  // body travels as base64 because the harness protocol is JSON, which cannot hold arbitrary
  // bytes.
  Invoked raw(const std::string &command, const std::string &body, Json headers = Json::object()) {
    return HarnessClient::to_invoked(client.call(Json{{"op", "invoke"},
                                                      {"command", command},
                                                      {"window", "main"},
                                                      {"origin", "local"},
                                                      {"body_b64", support::encode_base64(body)},
                                                      {"headers", std::move(headers)}}));
  }

  // Members are built in this order and destroyed in reverse, so the folders exist before the
  // client starts and are removed after it has ended.
  TempHomes homes;
  TempDir dir;
  HarnessClient client{{}};
};

TEST_F(Files2Commands, SearchAndMeetingExport) {
  write_file(dir.path() / "Notes.md", "");
  // The lower-case query finds Notes.md, so the search ignores case.
  Invoked found =
      client.invoke("search_workspace_files", {{"directory", dir.path().string()}, {"query", "notes"}});
  EXPECT_EQ(found.json, R"(["Notes.md"])");
  EXPECT_EQ(client.invoke("search_workspace_files", {{"directory", "/"}, {"query", "x"}}).error_value(),
            "Workspace must be a folder below the filesystem root");

  // No directory is given, so the file goes to the default export folder under the test's home,
  // named from title and date.
  Invoked exported = client.invoke(
      "export_meeting_minutes", {{"title", "Stand-up"}, {"date", "2026-12-31"}, {"markdown", "# m"}});
  ASSERT_TRUE(exported.json) << exported.error.value_or("");
  fs::path expected = homes.home() / "Downloads" / "Ostrel" / "Stand-up-2026-12-31.md";
  EXPECT_EQ(exported.value(), expected.string());
  EXPECT_EQ(read_file(expected), "# m");
  // A relative directory is refused. A valid one answers null, as the command has nothing to
  // return but success.
  EXPECT_EQ(client.invoke("validate_meeting_export_directory", {{"directory", "rel"}}).error_value(),
            "Export directory is unavailable");
  EXPECT_EQ(client.invoke("validate_meeting_export_directory", {{"directory", dir.path().string()}})
                .json,
            "null");
}

// The bundle commands take their content as a raw body and refuse JSON arguments with their own
// messages. A completed save answers true, a cancelled dialog false; cancelling is not an error.
TEST_F(Files2Commands, RawBodySaves) {
  fs::path bundle = dir.path() / "b.zip";
  answer_dialog({{"paths", {bundle.string()}}});
  // The suggested name travels in a header, encoded as base64url so that it stays plain ASCII
  // whatever the name contains.
  Invoked saved = raw("save_recipe_bundle_file", "PK-bytes",
                      {{"x-veltan-recipe-bundle-filename", support::encode_base64url("Soup")}});
  EXPECT_EQ(saved.json, "true") << saved.error.value_or("");
  EXPECT_EQ(read_file(bundle), "PK-bytes");
  EXPECT_EQ(client.invoke("save_recipe_bundle_file", {{"a", 1}}).error_value(),
            "Recipe Bundle 必须使用二进制数据保存");

  fs::path migration = dir.path() / "m.ostrel-migration";
  const std::string document = R"({"format":"ostrel-migration","version":1})";
  answer_dialog({{"paths", {migration.string()}}});
  EXPECT_EQ(raw("save_migration_bundle", document).json, "true");
  EXPECT_EQ(read_file(migration), document);
  // An empty raw body gets the size error, while JSON arguments in place of a raw body get the
  // invalid one. The two codes must stay distinct.
  EXPECT_EQ(raw("save_migration_bundle", "").error_value(), "IMPORT_MIGRATION_TOO_LARGE");
  EXPECT_EQ(client.invoke("save_migration_bundle", {{"format", "ostrel-migration"}}).error_value(),
            "IMPORT_MIGRATION_INVALID");

  answer_dialog({{"cancel", true}});
  EXPECT_EQ(client.invoke("save_recipe_file", {{"suggestedFilename", "r.md"}, {"content", "x"}}).json,
            "false");
}

TEST_F(Files2Commands, ImagesThumbnailsTargetsAndIcons) {
  answer_dialog({{"cancel", true}});
  // The lengths are explicit because the pieces contain zero bytes, at which a plain literal would
  // end. Together they make 24 bytes: the signature, the IHDR length of 13 with its tag, and a
  // width and height of 2. There is no pixel data.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8) +
                          std::string("\0\0\0\x02\0\0\0\x02", 8);
  // Here a cancelled dialog answers null, unlike the recipe save, which answers false.
  EXPECT_EQ(client
                .invoke("save_chat_image", {{"suggestedName", ""},
                                            {"mime", "image/png"},
                                            {"base64", support::encode_base64(png)}})
                .json,
            "null");
  write_file(dir.path() / "a.svg", "<svg/>");
  EXPECT_EQ(client.invoke("read_svg_image", {{"path", (dir.path() / "a.svg").string()}}).json,
            R"("<svg/>")");

  // With cacheOnly and nothing stored yet the answer is null. The second call supplies a rendered
  // image, which is returned unchanged and kept.
  Json thumb{{"key", "k1"}, {"name", "a.png"}, {"cacheOnly", true}};
  EXPECT_EQ(client.invoke("drive_thumbnail", thumb).json, "null");
  thumb["cacheOnly"] = nullptr;
  thumb["renderedPng"] = support::encode_base64(png);
  EXPECT_EQ(client.invoke("drive_thumbnail", thumb).value(), support::encode_base64(png));
  // Exactly one entry: the rendered cover was stored, and the earlier cache miss left nothing
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(homes.home().parent_path() / "cache" /
                                                 "com.ostrel.harness" / "drive-covers"),
                          fs::directory_iterator()),
            1);

  Json menu = client.invoke("list_artifact_open_targets").value();
  // Must stop the test on failure, since size() - 2 on a shorter list would wrap around to a huge
  // index. Counting from the end keeps the check independent of how many applications the machine
  // lists before it.
  ASSERT_GE(menu.size(), 2u);
  EXPECT_EQ(menu[menu.size() - 2]["id"], "default");
  EXPECT_EQ(client
                .invoke("open_artifact_with_target", {{"path", "rel"}, {"targetId", "default"}})
                .error_value(),
            "An absolute file path is required");
  EXPECT_EQ(client.invoke("get_desktop_file_icon", {{"path", "rel"}}).error_value(),
            "A local absolute path is required for a system icon");
  // A missing file under an absolute path is no error, just no icon; a relative path is refused.
  EXPECT_EQ(client.invoke("get_desktop_file_icon", {{"path", (dir.path() / "none").string()}}).json,
            "null");
}

}  // namespace
}  // namespace ostrel::testlib
