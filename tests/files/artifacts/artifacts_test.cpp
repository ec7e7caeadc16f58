// Artifact reads for preview, library status, workspace sizes, and opening
// or revealing through the launcher.

#include "files/artifacts/artifacts.hpp"

#include <cstdlib>
#include <optional>

#include "files/files_fixture.hpp"
#include "support/base64.hpp"
#include "testlib/unprivileged.hpp"

namespace ostrel::artifacts {
namespace {

using namespace files_test;

// Only the signature has to be right, since no test draws the picture. The 14 counts eight
// signature bytes plus the six of "pixels" and must follow an edit of the literal, because a
// larger count would read beyond it.
const std::string kPng(
    "\x89PNG\r\n\x1A\n"
    "pixels",
    14);
const std::string kTooLarge = "文件过大，暂时只能预览 20MB 以下的 artifact 文件";
// One message covers folders, pipes and device nodes alike, so the cases below share it.
constexpr const char *kNotFile = "当前路径不是可读取的文件";

// Sets HOME for one test and puts the old value back.
class HomeOverride {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid afterwards.
  explicit HomeOverride(const fs::path &home) {
    if (const char *old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  // A HOME that was not set is removed again. Putting back an empty string instead would leave
  // later tests with a variable that exists.
  ~HomeOverride() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty optional: HOME was not set at all, which differs from HOME set to "".
  std::optional<std::string> old_;
};

class ArtifactsTest : public FilesTest {
 protected:
  // A read that succeeds comes back as "<read>", so a missing refusal shows up as a plain text
  // mismatch and error() is not called on a success.
  std::string error_of(const std::string &path, bool image_only = false) {
    auto read = read_artifact_file_sync(path, image_only);
    return read.ok() ? "<read>" : read.error();
  }
};

TEST_F(ArtifactsTest, TextFilesAnswerTextAndImagesBase64) {
  fs::path md = write("docs/Guide.md", "# Guide\n");
  auto text = read_artifact_file_sync(md.string(), false);
  ASSERT_TRUE(text.ok()) << text.error();
  fs::path canonical = fs::canonical(md);
  // Comparing the dumps pins the whole answer: an extra key fails, and so does a base64 key that
  // is left out instead of being null. The size 8 counts the bytes of "# Guide" and its newline.
  EXPECT_EQ(text->dump(), Json({{"path", canonical.string()},
                                {"name", "Guide.md"},
                                {"parentPath", canonical.parent_path().string()},
                                {"size", 8},
                                {"mimeType", "text/markdown"},
                                {"text", "# Guide\n"},
                                {"base64", nullptr}})
                              .dump());

  // The name ends in .bin, so image/png can only come from the content. The answer must be the
  // same with and without image_only.
  fs::path png = write("pic.bin", kPng);
  for (bool image_only : {false, true}) {
    auto image = read_artifact_file_sync(png.string(), image_only);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ((*image)["mimeType"], "image/png");
    EXPECT_TRUE((*image)["text"].is_null());
    EXPECT_EQ((*image)["base64"], support::encode_base64(kPng));
  }

  // The three bytes EF BB BF are the UTF-8 form of U+FEFF. They stay in the text, so what is
  // previewed matches the file byte for byte.
  fs::path bom = write("bom.txt", "\xEF\xBB\xBFhi");
  auto with_bom = read_artifact_file_sync(bom.string(), false);
  ASSERT_TRUE(with_bom.ok());
  EXPECT_EQ((*with_bom)["text"], "\uFEFFhi");
  // SVG is valid UTF-8 but is still answered as base64. With image_only set it is refused, as the
  // next but one test shows.
  fs::path svg = write("icon.svg", "<svg/>");
  EXPECT_EQ((*read_artifact_file_sync(svg.string(), false))["base64"],
            support::encode_base64("<svg/>"));
}

// The limit is inclusive and counts binary megabytes although the message says MB: 20 * 1024 *
// 1024 = 20971520 bytes are read, one byte more is refused.
TEST_F(ArtifactsTest, PreviewLimitIs20MiB) {
  make_sized(root() / "exact.txt", 20 * kMiB);
  make_sized(root() / "over.txt", 20 * kMiB + 1);
  auto exact = read_artifact_file_sync((root() / "exact.txt").string(), false);
  ASSERT_TRUE(exact.ok()) << exact.error();
  EXPECT_EQ((*exact)["size"], 20 * kMiB);
  EXPECT_EQ(error_of((root() / "over.txt").string()), kTooLarge);
}

TEST_F(ArtifactsTest, RefusalsInTheirOrder) {
  // In UTF-8 the byte E9 starts a three-byte sequence, and here the file ends right after it, so
  // the text is invalid despite its .txt name.
  fs::path latin1 = write("notes.txt", "caf\xE9");
  // DOCX, XLSX and PPTX are zip containers too and start with these same bytes, so the signature
  // alone must not be enough to accept a file.
  fs::path zip = write("a.zip", "PK\x03\x04");
  fs::path svg = write("icon.svg", "<svg/>");
  fs::path dir = mkdir("folder");
  // Opening a pipe for reading blocks until a writer appears, and none ever does here. A reader
  // that opens before checking the file type would hang the test instead of failing it.
  make_fifo(root() / "pipe");
  const std::pair<std::string, std::string> cases[] = {
      {latin1.string(), "当前文本文件不是 UTF-8，暂时无法在 artifact 中预览"},
      {zip.string(),
       "暂时只支持 PDF、UTF-8 文本、PNG/JPEG/GIF/WebP 图片与 DOCX/XLSX/PPTX 文件预览"},
      {dir.string(), kNotFile},
      {(root() / "pipe").string(), kNotFile},  // never opened: no hang
      {"/dev/null", kNotFile},
      {(root() / "missing").string(), "无法读取文件信息: No such file or directory"},
  };
  for (const auto &[path, error] : cases) EXPECT_EQ(error_of(path), error) << path;

  // The first three paths name nothing that the test created, yet the answer is about their form,
  // so the form is checked before the file is looked up. "~/x.png" is refused here although the
  // same form is expanded when image_only is false, and "//server/x.png" is refused although it
  // begins with a slash.
  const std::pair<std::string, std::string> image_cases[] = {
      {"relative.png", "本地图片需要使用本机绝对路径"},
      {"~/x.png", "本地图片需要使用本机绝对路径"},
      {"//server/x.png", "本地图片需要使用本机绝对路径"},
      {svg.string(), "仅支持 PNG、JPEG、GIF 和 WebP 图片"},
      {dir.string(), kNotFile},
  };
  for (const auto &[path, error] : image_cases) EXPECT_EQ(error_of(path, true), error) << path;
}

TEST_F(ArtifactsTest, HomeAndRelativePaths) {
  // Points "~" at the temporary folder, so the test neither reads nor depends on the real home
  // folder.
  HomeOverride home(root());
  write("in-home.md", "home");
  auto read = read_artifact_file_sync("~/in-home.md", false);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ((*read)["path"], fs::canonical(root() / "in-home.md").string());
  // Only "~" alone or followed by a slash is expanded. "~user" is left as it is rather than being
  // looked up as another user's home.
  EXPECT_EQ(expand_home("~"), root());
  EXPECT_EQ(expand_home("~user/x"), "~user/x");
  EXPECT_EQ(expand_home(""), "");

  // Without imageOnly a relative path is taken from the current directory.
  fs::path relative = fs::relative(root() / "in-home.md", fs::current_path());
  // Both spellings lead to the same canonical path, so callers can compare the "path" values of
  // two answers.
  auto by_relative = read_artifact_file_sync(relative.string(), false);
  ASSERT_TRUE(by_relative.ok()) << by_relative.error();
  EXPECT_EQ((*by_relative)["path"], (*read)["path"]);
}

TEST_F(ArtifactsTest, LibraryStatus) {
  HomeOverride home(root());
  fs::path file = write("lib/book.pdf", "12345");
  make_fifo(root() / "pipe");
  // Created and then removed, so that the parent folder exists and only the last component is
  // missing.
  fs::path gone = write("gone.pdf", "x");
  fs::remove(gone);
  // "missing" is kept for a name that is not there. A path that continues below a regular file,
  // like book.pdf/below, fails with a different system error and becomes io_error, as does a
  // relative path. Size is null in every answer but "available".
  const std::pair<std::string, std::string> cases[] = {
      {file.string(), R"({"status":"available","size":5})"},
      {"~/lib/book.pdf", R"({"status":"available","size":5})"},
      {"lib/book.pdf", R"({"status":"io_error","size":null})"},
      {(root() / "lib").string(), R"({"status":"not_file","size":null})"},
      {(root() / "pipe").string(), R"({"status":"not_file","size":null})"},
      {gone.string(), R"({"status":"missing","size":null})"},
      {(file / "below").string(), R"({"status":"io_error","size":null})"},
  };
  for (const auto &[path, answer] : cases)
    EXPECT_EQ(inspect_library_file_sync(path).dump(), answer) << path;
  // Root passes permission checks whatever the mode says, so the check has to run without
  // privileges. Reading a file's size needs no permission on the file itself, so "denied" cannot
  // come from a stat call alone.
  testlib::run_unprivileged({root()}, [&] {
    fs::permissions(file, fs::perms::none);
    EXPECT_EQ(inspect_library_file_sync(file.string()).dump(),
              R"({"status":"denied","size":null})");
  });
}

TEST_F(ArtifactsTest, WorkspaceSizes) {
  fs::path ws = mkdir("w/a");
  write("w/a/one.txt", "1");
  write("w/a/sub/two.txt", "22");
  // The folder w/ab shares its leading text with the workspace w/a. A plain string prefix test
  // would wrongly count this file as inside.
  write("w/ab/outside.txt", "333");
  write("elsewhere.txt", "4444");
  // Two links in opposite directions: link-out lies in the workspace but leads out and is dropped,
  // link-in lies outside but leads in and is kept. What counts is where a path resolves to.
  fs::create_symlink(root() / "elsewhere.txt", ws / "link-out");
  fs::create_symlink(ws / "one.txt", root() / "link-in");
  make_fifo(ws / "pipe");
  const std::string one = (ws / "one.txt").string();
  // The detour through ".." must survive in the answer's key, because callers find a size by the
  // exact path they asked for.
  const std::string two = (ws / "sub/../sub/two.txt").string();
  // Eleven paths go in and three entries come out: the repeated one collapses into a single key,
  // and the unsuitable paths are left out without failing the call.
  std::vector<std::string> paths{two,
                                 one,
                                 one,
                                 (root() / "w/ab/outside.txt").string(),
                                 (ws / "link-out").string(),
                                 (root() / "link-in").string(),
                                 "w/a/one.txt",
                                 "//" + one,
                                 ws.string(),
                                 (ws / "pipe").string(),
                                 (ws / "missing").string()};
  auto sizes = stat_workspace_artifacts_sync(ws.string(), paths);
  ASSERT_TRUE(sizes.ok()) << sizes.error();
  Json expected = Json::object();
  // The map puts the expected keys in path order, whatever the order of the request. link-in has
  // size 1, the size of the file it leads to, not of the link.
  std::map<std::string, int> sorted{{one, 1}, {two, 2}, {(root() / "link-in").string(), 1}};
  for (const auto &[k, v] : sorted) expected[k] = v;
  EXPECT_EQ(sizes->dump(), expected.dump());

  // The limit counts paths as passed, before duplicates collapse: 128 copies of one path are
  // accepted, 129 are not.
  std::vector<std::string> many(128, one);
  EXPECT_TRUE(stat_workspace_artifacts_sync(ws.string(), many).ok());
  many.push_back(one);
  // The workspace does not exist either, so this message shows that the count is checked first.
  EXPECT_EQ(stat_workspace_artifacts_sync("/does/not/exist", many).error(),
            "Too many workspace artifact paths");
  // The first three fail on their form alone, even "//" before a folder that exists. A missing
  // folder and a regular file share the second message.
  const std::pair<std::string, std::string> bad_dirs[] = {
      {"w/a", "Workspace must be a local absolute directory"},
      {"//" + ws.string(), "Workspace must be a local absolute directory"},
      {"~/w", "Workspace must be a local absolute directory"},
      {(root() / "nope").string(), "Workspace is unavailable"},
      {one, "Workspace is unavailable"},
  };
  for (const auto &[dir, error] : bad_dirs)
    EXPECT_EQ(stat_workspace_artifacts_sync(dir, {one}).error(), error) << dir;
}

TEST_F(ArtifactsTest, OpenAndRevealGoThroughTheLauncherWithTheCanonicalPath) {
  HomeOverride home(root());
  fs::path file = write("docs/file name.pdf", "x");
  fs::path dir = mkdir("docs");
  // The answers are used up in order, one per launch: two successes, then a failed open and a
  // failed reveal. The fifth call below needs none, because resolving its path fails first.
  launch_answers({Json{{"ok", true}}, Json{{"ok", true}}, Json{{"error", "no handler"}},
                  Json{{"error", "no file manager"}}});
  EXPECT_TRUE(open_artifact_path_sync(launcher(), "~/docs/./file name.pdf").ok());
  // The trailing slash disappears when the path is made canonical, which the last check relies on.
  auto revealed = reveal_artifact_path_sync(launcher(), dir.string() + "/");
  ASSERT_TRUE(revealed.ok()) << revealed.error();
  EXPECT_TRUE(revealed->is_null());
  EXPECT_EQ(open_artifact_path_sync(launcher(), file.string()).error(),
            "无法打开默认应用: no handler");
  EXPECT_EQ(reveal_artifact_path_sync(launcher(), file.string()).error(),
            "无法在 Finder 中显示: no file manager");
  EXPECT_EQ(open_artifact_path_sync(launcher(), (root() / "missing").string()).error(),
            "无法访问路径: No such file or directory");

  auto requests = launch_requests();
  ASSERT_EQ(requests.size(), 4u);  // the missing file never reached the launcher
  EXPECT_EQ(requests[0]["kind"], "open");
  // The "~", the "/./" and the space were all in the request; the launcher gets a plain absolute
  // path with the space unescaped.
  EXPECT_EQ(requests[0]["target"], fs::canonical(file).string());
  EXPECT_EQ(requests[1]["kind"], "reveal");
  EXPECT_EQ(requests[1]["target"], fs::canonical(dir).string());
}

}  // namespace
}  // namespace ostrel::artifacts
