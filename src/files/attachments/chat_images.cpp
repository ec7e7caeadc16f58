/*
 * Saves an image that arrives as base64 to a place picked in a save dialog, and separately reads
 * SVG source from a local path. For saving, the data is decoded and checked before the dialog
 * appears, so bad data is refused without asking the user for a place. The write goes through
 * replace_file, and the step that failed selects the message. The two jobs share no state.
 */
#include "files/attachments/chat_images.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/pickers/dialog_paths.hpp"
#include "files/mime.hpp"
#include "files/exports/replace_file.hpp"
#include "files/text_rules.hpp"
#include "support/base64.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace ostrel::chat_images {

namespace fs = std::filesystem;

namespace {

// Doubles as the list of accepted types, since decode_image refuses a type that gives an empty
// extension. The match is exact, so "image/jpg" and "IMAGE/PNG" are not accepted.
std::string_view extension_of(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  return {};
}

}  // namespace

Result<shell::Bytes> decode_image(const std::string &mime, const std::string &base64) {
  // The encoded length is limited before decoding, so oversized input is refused without building
  // its decoded form.
  if (extension_of(mime).empty() || base64.empty() || base64.size() > kMaxBase64Chars)
    return fail("图片格式无效或超过 20 MiB");
  auto decoded = support::decode_base64(base64);
  if (!decoded) return fail("图片编码无效");
  std::string_view view(reinterpret_cast<const char *>(decoded->data()), decoded->size());
  // The type found in the leading bytes must equal the declared one, so PNG data declared as
  // image/jpeg is refused and the extension chosen later fits the content.
  auto found = artifacts::image_mime_from_magic(view);
  if (decoded->size() > kMaxImageBytes || !found || *found != mime)
    return fail("图片内容与格式不符或超过 20 MiB");
  return std::move(*decoded);
}

void sanitize_stem(std::string_view stem, std::size_t limit, std::string &out) {
  out += files::sanitize_name_chars(stem, limit);
}

// Keeps only the stem of the suggestion and takes the extension from the type: "dir/cat.png" with
// image/jpeg is cut to "cat.png", then "cat", and gives "cat.jpg". A suggestion like ".png" leaves
// no stem, so the display name is used.
std::string image_filename(const std::string &suggested, const std::string &mime,
                           const std::string &display_name) {
  std::string_view name = suggested;
  auto separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  std::string stem;
  sanitize_stem(name, kMaxStemChars, stem);
  // Trimming follows the length limit, because a cut can leave a space or dot at the end.
  stem = files::trim_spaces_and_dots(stem);
  std::string_view extension = extension_of(mime);
  if (extension.empty()) extension = "png";
  if (stem.empty()) return display_name + "-image." + std::string(extension);
  return stem + "." + std::string(extension);
}

Status write_image(const fs::path &path, const shell::Bytes &bytes) {
  // Refuses a bare name such as "a.png", which would depend on the current directory.
  if (path.parent_path().empty()) return fail("保存路径无效");
  auto failure = files::replace_file(
      path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  if (!failure) return ok();
  std::string text = support::errno_text(failure->error_number);
  switch (failure->step) {
    case files::ReplaceStep::create:
      return fail("无法准备保存图片: " + text);
    case files::ReplaceStep::write:
      return fail("无法写入图片: " + text);
    case files::ReplaceStep::sync:
      return fail("无法同步图片: " + text);
    // A failed rename takes the general message after the switch.
    case files::ReplaceStep::rename:
      break;
  }
  return fail("无法保存图片: " + text);
}

Result<shell::Json> save_chat_image(shell::Dialogs &dialogs, const std::string &suggested,
                                    const std::string &mime, const std::string &base64,
                                    const std::string &display_name) {
  auto bytes = OSTREL_TRY(decode_image(mime, base64));
  shell::FileDialogOptions options;
  options.file_name = image_filename(suggested, mime, display_name);
  options.filters.push_back({"Image", {std::string(extension_of(mime))}});
  auto chosen = OSTREL_TRY(dialogs.save(options));
  // A cancelled dialog is a success with a null answer, not an error.
  if (!chosen) return shell::Json();
  auto path = files::local_path(*chosen);
  if (!path) return fail("无法解析保存路径");
  OSTREL_TRY(write_image(*path, bytes));
  return shell::Json{{"path", support::lossy_path_text(*path)}};
}

Result<std::string> read_svg_text(const std::string &path) {
  bool unc = path.starts_with("//") || path.starts_with("\\\\");
  if (path.empty() || path.front() != '/' || unc) return fail("SVG 需要使用本机绝对路径");
  // Non-blocking, so a FIFO named here cannot hang the worker.
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail("无法读取 SVG");
  struct stat info {};
  // Asks the open descriptor rather than the path, so the type and size belong to the file that is
  // read.
  if (::fstat(fd.get(), &info) != 0) return fail("无法读取 SVG 信息");
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > kMaxSvgBytes)
    return fail("SVG 无效或超过 1 MiB");
  std::string text;
  // The extra byte reveals a file that grew past the limit after the size check.
  text.resize(kMaxSvgBytes + 1);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      // A read interrupted by a signal is retried, and the count so far is kept.
      if (errno == EINTR) continue;
      return fail("无法读取 SVG");
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > kMaxSvgBytes) return fail("SVG 超过 1 MiB");
  text.resize(done);
  if (!support::is_valid_utf8(text)) return fail("SVG 不是 UTF-8");
  // Byte order marks and leading space are skipped only for the check below. The returned text
  // still contains them.
  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  std::string_view body = files::skip_unicode_space(rest);
  // The first markup must be one of these two, so a file that opens with a comment or a doctype is
  // refused.
  if (!body.starts_with("<svg") && !body.starts_with("<?xml ")) return fail("文件不是 SVG 源码");
  return text;
}

}  // namespace ostrel::chat_images
