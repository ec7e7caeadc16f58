/*
 * Answers questions about a file named by a path: its previewable content as JSON, its status and
 * size, the sizes of a batch inside a workspace, or the effect of opening or revealing it. The
 * readers check the file with stat before opening it, then work from the descriptor they got. Most
 * failures come back as a message for the user, while the library inspection puts a status word in
 * its answer instead. Nothing is remembered between calls, so each answer holds only for the
 * moment it was made.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>

#include "files/artifacts/artifacts.hpp"
#include "files/file_access.hpp"
#include "files/mime.hpp"
#include "support/base64.hpp"
#include "support/sys_error.hpp"
#include "support/utf8.hpp"

namespace ostrel::artifacts {
namespace {

namespace fs = std::filesystem;
using shell::Json;

constexpr std::size_t kMagicBytes = 12;
// The shift by 20 divides by 1048576, so a limit that is not a whole number of MiB would be shown
// rounded down.
const std::string kTooLarge =
    "文件过大，暂时只能预览 " + std::to_string(kMaxPreviewBytes >> 20) + "MB 以下的 artifact 文件";

// Absolute, and not "//..." or "\\..." (a network path on other systems).
bool is_local_absolute(const std::string &path) {
  if (path.rfind("//", 0) == 0 || path.rfind("\\\\", 0) == 0) return false;
  return fs::path(path).is_absolute();
}

const char *home_directory() {
  if (const char *home = std::getenv("HOME")) return home;
  return std::getenv("USERPROFILE");
}

// Everything outside the three named errors becomes "io_error", including ENOTDIR, which a path
// like /a/file.txt/b gives when file.txt is a regular file.
std::string status_of_error(int error_number) {
  if (error_number == ENOENT) return "missing";
  if (error_number == EACCES || error_number == EPERM) return "denied";
  return "io_error";
}

Json library_status(const std::string &status, std::optional<std::uint64_t> size = std::nullopt) {
  return Json{{"status", status}, {"size", size ? Json(*size) : Json()}};
}

// The canonical path is used for display, with the expanded one as fallback if the file has gone
// since it was read. A last component that is not valid UTF-8 is replaced by the caller's argument
// as the name, and a root path leaves parentPath null. For /home/u/a.txt the name is "a.txt" and
// the parent "/home/u".
Json artifact_json(const fs::path &expanded, const std::string &argument, std::size_t size,
                   std::string mime, Json text, Json base64) {
  std::error_code ec;
  fs::path path = fs::canonical(expanded, ec);
  if (ec) path = expanded;
  auto name = path.filename();
  std::string name_text =
      !name.empty() && support::is_valid_utf8(name.native()) ? name.string() : argument;
  Json parent;
  if (path != path.root_path()) parent = support::lossy_path_text(path.parent_path());
  return Json{{"path", support::lossy_path_text(path)},
              {"name", std::move(name_text)},
              {"parentPath", std::move(parent)},
              {"size", size},
              {"mimeType", std::move(mime)},
              {"text", std::move(text)},
              {"base64", std::move(base64)}};
}

Result<Json> launch(shell::Launcher &launcher, const std::string &path, shell::LaunchKind kind,
                    const std::string &start_error) {
  auto resolved = OSTREL_TRY(resolve_existing_path(path));
  std::error_code ec;
  fs::path canonical = fs::canonical(resolved, ec);
  // Still gives the launcher an absolute path when links cannot be resolved, for example because
  // the file vanished after the check above.
  if (ec) canonical = fs::absolute(resolved, ec);
  shell::LaunchRequest request;
  request.kind = kind;
  request.target = canonical.string();
  if (auto launched = launcher.launch(request); !launched)
    return fail(start_error + launched.error());
  return Json();
}

}  // namespace

// Only "~" and "~/..." are expanded. "~bob/x" comes back unchanged, as does every path when no
// home variable is set, so callers that need an absolute path must test the result.
fs::path expand_home(const std::string &path) {
  if (path != "~" && path.rfind("~/", 0) != 0) return path;
  const char *home = home_directory();
  if (home == nullptr) return path;
  if (path == "~") return home;
  // The slash goes together with the tilde, because joining with a path that starts with a slash
  // would replace the home instead of extending it. With home /home/u, "~/docs/a.txt" becomes
  // /home/u/docs/a.txt.
  return fs::path(home) / path.substr(2);
}

// stat follows symbolic links, so a dangling link counts as missing. The returned path is expanded
// but not canonical, and it may be relative.
Result<fs::path> resolve_existing_path(const std::string &path) {
  fs::path expanded = expand_home(path);
  struct stat info {};
  if (::stat(expanded.c_str(), &info) != 0)
    return fail("无法访问路径: " + support::errno_text(errno));
  return expanded;
}

Result<Json> read_artifact_file_sync(const std::string &path, bool image_only) {
  fs::path expanded = expand_home(path);
  // Tests the path as given, not the expanded one, so "~/a.png" is refused when only images are
  // wanted.
  if (image_only && !is_local_absolute(path)) return fail("本地图片需要使用本机绝对路径");
  struct stat info {};
  if (::stat(expanded.c_str(), &info) != 0)
    return fail("无法读取文件信息: " + support::errno_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("当前路径不是可读取的文件");
  // Refuses by the recorded size before anything is opened. The file can still grow afterwards,
  // which is why the length is tested again after reading.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxPreviewBytes) return fail(kTooLarge);

  auto opened = files::open_for_reading(expanded);
  if (!opened.ok()) return fail("无法读取文件: " + support::errno_text(opened.error_number));
  if (!opened.is_regular()) return fail("当前路径不是可读取的文件");  // swapped since the stat
  std::vector<std::uint8_t> bytes;
  const auto expected = static_cast<std::uint64_t>(opened.info.st_size);
  // The cap keeps a file that grew since the stat from reserving more than the limit plus one
  // byte.
  bytes.reserve(static_cast<std::size_t>(std::min(expected, kMaxPreviewBytes) + 1));
  if (int error = files::read_up_to(opened.fd.get(), bytes, kMagicBytes); error != 0)
    return fail("无法读取文件内容: " + support::errno_text(error));
  // A function rather than a stored view, because the vector grows between uses and an earlier
  // view would keep the old length.
  auto view = [&] {
    return std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  };
  if (image_only && !image_mime_from_magic(view()))
    return fail("仅支持 PNG、JPEG、GIF 和 WebP 图片");
  // Asking for one byte beyond the limit lets the check below tell a file of exactly the limit,
  // which passes, from a longer one.
  if (int error = files::read_up_to(opened.fd.get(), bytes, kMaxPreviewBytes + 1); error != 0)
    return fail("无法读取文件内容: " + support::errno_text(error));
  opened.fd.reset();
  if (bytes.size() > kMaxPreviewBytes) return fail(kTooLarge);

  std::string mime = guess_mime_type(expanded, view());
  // At most one of the two is filled and the other stays null, which tells the receiver how the
  // content is carried.
  Json text, base64;
  if (is_text_mime(mime)) {
    if (!support::is_valid_utf8(view()))
      return fail("当前文本文件不是 UTF-8，暂时无法在 artifact 中预览");
    text = std::string(view());
  } else if (mime == "application/pdf" || mime.rfind("image/", 0) == 0 || is_office_mime(mime)) {
    base64 = support::encode_base64(std::span<const std::uint8_t>(bytes));
  } else {
    return fail("暂时只支持 PDF、UTF-8 文本、PNG/JPEG/GIF/WebP 图片与 DOCX/XLSX/PPTX 文件预览");
  }
  // The size is the number of bytes read, so it agrees with the content even if the file changed
  // after the stat.
  return artifact_json(expanded, path, bytes.size(), std::move(mime), std::move(text),
                       std::move(base64));
}

Json inspect_library_file_sync(const std::string &path) {
  fs::path expanded = expand_home(path);
  if (!expanded.is_absolute()) return library_status("io_error");
  struct stat info {};
  if (::stat(expanded.c_str(), &info) != 0) return library_status(status_of_error(errno));
  if (!S_ISREG(info.st_mode)) return library_status("not_file");
  // Being able to stat a file does not mean it may be read, so it is opened to find out. No
  // content is read.
  auto opened = files::open_for_reading(expanded);
  if (!opened.ok()) return library_status(status_of_error(opened.error_number));
  return library_status("available", static_cast<std::uint64_t>(info.st_size));
}

// Entries that are relative, missing, outside the workspace or not regular files are left out
// without an error, so the answer can have fewer keys than the request. Keys are the paths exactly
// as given, and repeated paths share one key.
Result<Json> stat_workspace_artifacts_sync(const std::string &directory,
                                           const std::vector<std::string> &paths) {
  if (paths.size() > kMaxWorkspacePaths) return fail("Too many workspace artifact paths");
  if (!is_local_absolute(directory)) return fail("Workspace must be a local absolute directory");
  std::error_code ec;
  fs::path workspace = fs::canonical(directory, ec);
  if (ec || !fs::is_directory(workspace, ec)) return fail("Workspace is unavailable");

  std::map<std::string, std::uint64_t> sizes;  // byte-wise order of the keys
  for (const auto &entry : paths) {
    if (!is_local_absolute(entry)) continue;
    fs::path canonical = fs::canonical(entry, ec);
    if (ec) continue;
    // Compares whole path components, which a string prefix would not: with workspace /w/proj,
    // /w/proj/a.txt is inside and /w/project/a.txt is not. Both sides are canonical, so a link in
    // the workspace that points elsewhere is left out.
    auto [w, c] =
        std::mismatch(workspace.begin(), workspace.end(), canonical.begin(), canonical.end());
    if (w != workspace.end()) continue;
    struct stat info {};
    if (::stat(canonical.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    sizes[entry] = static_cast<std::uint64_t>(info.st_size);
  }
  Json out = Json::object();
  for (const auto &[key, size] : sizes) out[key] = size;
  return out;
}

Result<Json> open_artifact_path_sync(shell::Launcher &launcher, const std::string &path) {
  return launch(launcher, path, shell::LaunchKind::Open, "无法打开默认应用: ");
}

Result<Json> reveal_artifact_path_sync(shell::Launcher &launcher, const std::string &path) {
  return launch(launcher, path, shell::LaunchKind::Reveal, "无法在 Finder 中显示: ");
}

}  // namespace ostrel::artifacts
