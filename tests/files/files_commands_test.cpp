// The file commands through the harness: argument binding, the window's own
// resource table, raw-byte answers, scripted panels and launches.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "../app/app_harness.hpp"
#include "support/base64.hpp"

namespace ostrel::testlib {
namespace {

namespace fs = std::filesystem;

// Sends the file commands to a harness process as a window would and compares their answers, which
// come back as JSON, raw bytes or an error text. Panels and launches are scripted: the answer is
// queued first, then the command that uses it is invoked. Handles and selections live in the host
// between calls, so the order of pick, read and release within a test is part of what it checks.
class FileCommands : public testing::Test {
 protected:
  void answer_dialog(Json answer) {
    // Queues one answer for one panel; a test calls this again before each command that opens
    // another.
    client.call(Json{{"op", "dialog"}, {"answers", Json::array({std::move(answer)})}});
  }
  fs::path write(const std::string &name, const std::string &content) {
    fs::path path = dir.path() / name;
    fs::create_directories(path.parent_path());
    write_file(path, content);
    return path;
  }

  // Members are built in this order and destroyed in reverse, so the homes exist before the
  // harness starts and outlive it.
  TempHomes homes;
  TempDir dir;
  HarnessClient client{{}};
};

TEST_F(FileCommands, PickedFilesAreReadOnceFromTheirOwnWindow) {
  fs::path file = write("a.txt", "picked bytes");
  answer_dialog({{"paths", {file.string()}}});
  Invoked picked = client.invoke("pick_chat_attachment_files", {{"folder", false}});
  ASSERT_TRUE(picked.json) << picked.error.value_or("");
  Json infos = picked.value();
  ASSERT_EQ(infos.size(), 1u);
  const auto rid = infos[0]["rid"];
  EXPECT_EQ(infos[0]["name"], "a.txt");

  client.call(
      Json{{"op", "window"}, {"action", "create"}, {"label", "other"}, {"url", "index.html"}});
  // The handle belongs to the window that picked the file. The refused read from another window
  // must not use it up, as the next read from the owner still succeeds.
  Invoked foreign = client.invoke("read_picked_local_file", {{"rid", rid}}, "other");
  EXPECT_EQ(foreign.error_value(), "memory_upload_failed");

  Invoked read = client.invoke("read_picked_local_file", {{"rid", rid}});
  ASSERT_TRUE(read.bytes) << read.error.value_or("");
  EXPECT_EQ(*read.bytes, "picked bytes");
  // The first successful read consumes the handle, so a repeat gets the same error as a foreign
  // one.
  EXPECT_EQ(client.invoke("read_picked_local_file", {{"rid", rid}}).error_value(),
            "memory_upload_failed");
}

TEST_F(FileCommands, DriveUploadsPickReadAndRelease) {
  write("Up/one.md", "# one");
  answer_dialog({{"paths", {(dir.path() / "Up").string()}}});
  Invoked listing = client.invoke("pick_drive_upload_folder", {{"selectionId", "s1"}});
  ASSERT_TRUE(listing.json) << listing.error.value_or("");
  // The raw text is compared, so key order counts. Paths start with the picked folder's own name,
  // and that form is what the read command expects back.
  EXPECT_EQ(
      *listing.json,
      R"({"directories":["Up"],"files":[{"relativePath":"Up/one.md","size":5,"mimeType":"text/markdown"}]})");

  Invoked read = client.invoke("read_drive_upload_file",
                               {{"selectionId", "s1"}, {"relativePath", "Up/one.md"}});
  ASSERT_TRUE(read.bytes) << read.error.value_or("");
  EXPECT_EQ(*read.bytes, "# one");
  // Releasing answers null and forgets the selection; the same read that worked a moment ago then
  // asks the user to choose again.
  EXPECT_EQ(client.invoke("release_drive_upload_folder", {{"selectionId", "s1"}}).json, "null");
  EXPECT_EQ(
      client
          .invoke("read_drive_upload_file", {{"selectionId", "s1"}, {"relativePath", "Up/one.md"}})
          .error_value(),
      "请重新选择文件或文件夹");

  // An error from the panel itself reaches the caller word for word.
  answer_dialog({{"error", "no panel today"}});
  EXPECT_EQ(client.invoke("pick_drive_upload_items", {{"selectionId", "s1"}}).error_value(),
            "no panel today");
}

TEST_F(FileCommands, DownloadsAreSavedWhereTheUserChooses) {
  fs::path target = dir.path() / "saved.bin";
  answer_dialog({{"paths", {target.string()}}});
  // The suggested name only prefills the panel. The bytes go to the path the user chose, and that
  // full path is the answer.
  Invoked saved =
      client.invoke("save_drive_file", {{"suggestedName", "x/saved.bin"}, {"bytes", {0, 1, 255}}});
  ASSERT_TRUE(saved.json) << saved.error.value_or("");
  EXPECT_EQ(saved.value(), target.string());
  // The length is given explicitly because the first byte is zero and would otherwise end the
  // string.
  EXPECT_EQ(read_file(target), std::string("\x00\x01\xFF", 3));
  EXPECT_EQ(client.invoke("save_drive_file", {{"suggestedName", ".."}, {"bytes", Json::array()}})
                .error_value(),
            "文件名无效");
}

TEST_F(FileCommands, StagingAnswersWorkspaceRelativePaths) {
  fs::path ws = dir.path() / "ws";
  fs::create_directories(ws);
  Invoked file = client.invoke("stage_chat_attachment",
                               {{"directory", ws.string()}, {"name", "n.txt"}, {"base64", "aGk="}});
  ASSERT_TRUE(file.json) << file.error.value_or("");
  // The answered path is relative to the workspace, so it must be joined with it before the file
  // can be read.
  EXPECT_EQ(read_file(ws / file.value()["path"].get<std::string>()), "hi");

  // Entries may be a [path, base64] pair or an object with those keys, even mixed in one request.
  // An empty base64 text makes an empty file.
  Invoked folder = client.invoke(
      "stage_chat_folder", {{"directory", ws.string()},
                            {"name", "F"},
                            {"files", Json::array({Json::array({"d/a.txt", "aGk="}),
                                                   Json{{"path", "b.txt"}, {"base64", ""}}})}});
  ASSERT_TRUE(folder.json) << folder.error.value_or("");
  fs::path staged = ws / folder.value().get<std::string>();
  EXPECT_EQ(staged.filename(), "input-F");
  EXPECT_EQ(read_file(staged / "d/a.txt"), "hi");
  EXPECT_EQ(fs::file_size(staged / "b.txt"), 0u);
}

TEST_F(FileCommands, ArtifactsNeverHangOnAFifoAndOpenThroughTheLauncher) {
  fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto started = std::chrono::steady_clock::now();
  // The three commands treat a FIFO differently: reading is an error, inspecting reports
  // "not_file", and the workspace listing silently leaves it out.
  EXPECT_EQ(client.invoke("read_artifact_file", {{"path", fifo.string()}}).error_value(),
            "当前路径不是可读取的文件");
  EXPECT_EQ(client.invoke("inspect_library_file", {{"path", fifo.string()}}).json,
            R"({"status":"not_file","size":null})");
  EXPECT_EQ(client
                .invoke("stat_workspace_artifacts",
                        {{"directory", dir.path().string()}, {"paths", {fifo.string()}}})
                .json,
            "{}");
  // A blocking open would wait for a writer for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

  fs::path doc = write("doc.pdf", "%PDF-");
  // The launch answer is queued first, so the command succeeds without starting a real program;
  // the request is recorded for the checks below.
  client.call(Json{{"op", "launch"}, {"answers", Json::array({Json{{"ok", true}}})}});
  EXPECT_EQ(client.invoke("open_artifact_path", {{"path", doc.string()}}).json, "null");
  Json launches = client.call(Json{{"op", "launches"}})["requests"];
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["kind"], "open");
  // The launcher receives the canonical path, so the expectation must resolve symlinks in the
  // temporary folder as well.
  EXPECT_EQ(launches[0]["target"], fs::canonical(doc).string());
}

}  // namespace
}  // namespace ostrel::testlib
