// Chat images: type checks, proposed names, the save panel and the write,
// and reading SVG sources.

#include "files/attachments/chat_images.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "files/files_fixture.hpp"
#include "support/base64.hpp"

namespace ostrel::files_test {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";
// The E0 escape ends here only because "j" is not a hex digit. A text starting with a to f would
// be read as part of the escape.
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg";

std::string b64(const std::string &bytes) { return support::encode_base64(bytes); }

TEST(ChatImageDecode, TypeAndContentChecks) {
  // The three messages mark three steps. First the type, which is case-sensitive, and the length
  // of the text; then strict base64, where a trailing newline or missing padding is refused; then
  // the decoded bytes against the declared type. The WebP sample is built with its length of 12,
  // because a plain literal would stop at the first zero byte. "RIFF0000WEB" is one byte short of
  // that header.
  struct Case {
    std::string mime, base64, error;  // empty error: accepted
  } cases[] = {
      {"image/png", b64(kPng), ""},
      {"image/jpeg", b64(kJpeg), ""},
      {"image/gif", b64("GIF89a..."), ""},
      {"image/webp", b64(std::string("RIFF\0\0\0\0WEBP", 12)), ""},
      {"image/PNG", b64(kPng), "图片格式无效或超过 20 MiB"},
      {"image/svg+xml", b64("<svg/>"), "图片格式无效或超过 20 MiB"},
      {"image/png", "", "图片格式无效或超过 20 MiB"},
      {"image/png", std::string(chat_images::kMaxBase64Chars + 1, 'A'),
       "图片格式无效或超过 20 MiB"},
      {"image/png", b64(kPng) + "\n", "图片编码无效"},
      {"image/png", "iVBORw0KGgo", "图片编码无效"},  // unpadded
      {"image/png", b64(kJpeg), "图片内容与格式不符或超过 20 MiB"},
      {"image/gif", b64("GIF88a..."), "图片内容与格式不符或超过 20 MiB"},
      {"image/webp", b64("RIFF0000WEB"), "图片内容与格式不符或超过 20 MiB"},
      {"image/png", b64("plain text"), "图片内容与格式不符或超过 20 MiB"},
  };
  for (const auto &c : cases) {
    auto decoded = chat_images::decode_image(c.mime, c.base64);
    if (c.error.empty()) {
      EXPECT_TRUE(decoded) << c.mime << " " << decoded.error();
    } else {
      // Stops the test here, because error() has no meaning on a success.
      ASSERT_FALSE(decoded) << c.mime;
      EXPECT_EQ(decoded.error(), c.error) << c.mime;
    }
  }
  // Above 20 MiB decoded (the text limit itself admits a little more).
  std::string big = kPng + std::string(chat_images::kMaxImageBytes + 1 - kPng.size(), 'x');
  // 20971520 and 20971521 bytes both encode to 27962028 characters, so the length of the text
  // cannot tell them apart and the decoded size has to be checked again.
  EXPECT_EQ(chat_images::decode_image("image/png", b64(big)).error(),
            "图片内容与格式不符或超过 20 MiB");
}

TEST(ChatImageName, Proposals) {
  // The folder part goes, with either kind of slash, and the last extension is replaced by the one
  // for the type, so "cat.final.jpeg" becomes "cat.final.png". A name of only dots and spaces
  // counts as empty and falls back to the application's name. Characters unfit for file names,
  // tabs included, become "_". The 120-character limit applies before the extension is added,
  // giving 124 in all. An unknown type ends in .png.
  struct Case {
    std::string suggested, mime, name;
  } cases[] = {
      {"downloads/cat.final.jpeg", "image/png", "cat.final.png"},
      {"C:\\photos\\dog.PNG", "image/jpeg", "dog.jpg"},
      {"", "image/png", "Ostrel-image.png"},
      {"dir/", "image/gif", "Ostrel-image.gif"},
      {" . . ", "image/webp", "Ostrel-image.webp"},
      {"a:b?c\td.png", "image/png", "a_b_c_d.png"},
      {std::string(130, 'z'), "image/png", std::string(120, 'z') + ".png"},
      {"猫の写真.gif", "image/gif", "猫の写真.gif"},
      {"x", "image/tiff", "x.png"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(chat_images::image_filename(c.suggested, c.mime, "Ostrel"), c.name) << c.suggested;
}

class ChatImageSave : public FilesTest {};

TEST_F(ChatImageSave, PanelWriteReplaceAndFailures) {
  // A bad image never opens a panel.
  EXPECT_FALSE(chat_images::save_chat_image(dialogs(), "x", "image/png", b64(kJpeg), "Ostrel"));
  EXPECT_TRUE(dialog_requests().empty());

  answer_cancel();
  // Cancelling is a success with a null value, so callers must look at the value and not only at
  // the status.
  auto cancelled = chat_images::save_chat_image(dialogs(), "x.png", "image/png", b64(kPng), "O");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  // No temporary file may be created before the user has chosen a place.
  EXPECT_TRUE(fs::is_empty(root()));
  Json request = dialog_requests().back();
  EXPECT_EQ(request["file_name"], "x.png");
  // The filter offers only the extension that belongs to the image's type.
  EXPECT_EQ(request["filters"], Json::parse(R"([{"name":"Image","extensions":["png"]}])"));
  EXPECT_EQ(request["parent"], "");

  // The old content has 21 bytes and the new image 19. Writing over it without shortening the file
  // would leave two old bytes at the end.
  fs::path target = write("old.png", "older content, longer");
  ::chmod(target.c_str(), 0644);
  answer_paths({target});
  auto saved = chat_images::save_chat_image(dialogs(), "x.png", "image/png", b64(kPng), "O");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->dump(), (Json{{"path", target.string()}}).dump());
  EXPECT_EQ(testlib::read_file(target), kPng);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The old file had 0644. The saved file does not inherit that mode and is readable by its owner
  // only.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // A folder in the way: the rename fails, nothing is left behind.
  mkdir("taken.png/sub");
  answer_paths({root() / "taken.png"});
  auto blocked = chat_images::save_chat_image(dialogs(), "x", "image/png", b64(kPng), "O");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("无法保存图片: ")) << blocked.error();
  // The two entries are old.png and taken.png; a temporary file left behind would be a third.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2);

  // The parent folder is not created. This fails while the save is being prepared, hence a message
  // different from that of the failed rename.
  answer_paths({root() / "missing-dir" / "a.png"});
  auto no_dir = chat_images::save_chat_image(dialogs(), "x", "image/png", b64(kPng), "O");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "无法准备保存图片: No such file or directory");

  // A path from the panel is checked as well: a relative one would depend on the current
  // directory.
  answer_paths({"relative.png"});
  EXPECT_EQ(chat_images::save_chat_image(dialogs(), "x", "image/png", b64(kPng), "O").error(),
            "无法解析保存路径");
  // write_image makes its own check of the path, with its own message, for callers that do not
  // come through the panel.
  EXPECT_EQ(chat_images::write_image("a.png", {}).error(), "保存路径无效");
}

class SvgRead : public FilesTest {};

TEST_F(SvgRead, AcceptsSourcesWithinTheLimit) {
  // The opening tag has 5 characters, so the padding brings the file to exactly the limit; the
  // next case adds one space and is refused.
  std::string exact = "<svg>" + std::string(chat_images::kMaxSvgBytes - 5, ' ');
  // A byte order mark and white space may come before the tag. They are skipped for the check
  // only.
  std::string bom = "\xEF\xBB\xBF\n  <svg/>";
  // The source must begin with a lower-case svg tag or a complete XML declaration. "<?xml" without
  // its closing "?>" is refused although a tag follows, and so is a leading comment.
  struct Case {
    std::string content, error;  // empty error: the content is answered
  } cases[] = {
      {exact, ""},
      {exact + " ", "SVG 无效或超过 1 MiB"},
      {bom, ""},
      {"<?xml version=\"1.0\"?><svg/>", ""},
      {"<?xml\n<svg/>", "文件不是 SVG 源码"},
      {"<!-- c --><svg/>", "文件不是 SVG 源码"},
      {"<SVG/>", "文件不是 SVG 源码"},
      {"<svg \xff/>", "SVG 不是 UTF-8"},
  };
  for (const auto &c : cases) {
    fs::path file = write("a.svg", c.content);
    auto text = chat_images::read_svg_text(file.string());
    if (c.error.empty()) {
      ASSERT_TRUE(text) << text.error();
      // The text is answered unchanged, with the byte order mark and white space still in it.
      EXPECT_EQ(*text, c.content);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), c.error);
    }
  }
}

TEST_F(SvgRead, PathChecks) {
  fs::path file = write("real.svg", "<svg/>");
  // Links are followed, unlike in a check that insists on a regular file at the path itself.
  fs::create_symlink(file, root() / "link.svg");
  EXPECT_EQ(chat_images::read_svg_text((root() / "link.svg").string()).value(), "<svg/>");
  // No writer ever opens this pipe, so a blocking open would hang the test.
  make_fifo(root() / "fifo.svg");
  // The form of the path comes first, and "//host" is refused although it starts with a slash.
  // Folders and pipes get the same message as a file that is too large, while a missing file has
  // its own.
  struct Case {
    std::string path, error;
  } cases[] = {
      {"rel.svg", "SVG 需要使用本机绝对路径"},
      {"//host/a.svg", "SVG 需要使用本机绝对路径"},
      {"", "SVG 需要使用本机绝对路径"},
      {root().string(), "SVG 无效或超过 1 MiB"},
      {(root() / "fifo.svg").string(), "SVG 无效或超过 1 MiB"},
      {(root() / "none.svg").string(), "无法读取 SVG"},
  };
  for (const auto &c : cases) EXPECT_EQ(chat_images::read_svg_text(c.path).error(), c.error) << c.path;
}

}  // namespace
}  // namespace ostrel::files_test
