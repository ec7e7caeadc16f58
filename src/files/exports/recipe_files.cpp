/*
 * Saves recipes as Markdown text or as a zip bundle through a save dialog. Both save functions
 * share choose, which yields a local path or an empty value on cancel, and save, which replaces
 * the target and puts a prefix before the error text. The bundle path first checks the payload and
 * derives a suggested name from a request header.
 */
#include "files/exports/recipe_files.hpp"

#include "files/pickers/dialog_paths.hpp"
#include "files/exports/replace_file.hpp"
#include "files/text_rules.hpp"
#include "support/base64.hpp"
#include "support/sys_error.hpp"
#include "support/utf8.hpp"

namespace ostrel::recipe_files {

namespace {

namespace fs = std::filesystem;

// Accepts tab, space and visible ASCII. A value with other bytes is treated by
// recipe_bundle_filename as if the header were absent.
bool header_value_counts(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// Ignores ASCII case, so "A.ZIP" does not become "A.ZIP.zip".
bool ends_with_zip(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (auto &c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".zip";
}

// The chosen location as a local path; an error when the panel's entry is not one.
Result<std::optional<fs::path>> choose(shell::Dialogs &dialogs, shell::FileFilter filter,
                                       const std::string &name) {
  shell::FileDialogOptions options;
  options.file_name = name;
  options.filters.push_back(std::move(filter));
  auto chosen = OSTREL_TRY(dialogs.save(options));
  // Success holding an empty optional means cancelled; callers turn it into false, not into an
  // error.
  if (!chosen) return std::optional<fs::path>();
  auto path = files::local_path(*chosen);
  if (!path) {
    return fail("无法解析保存路径: not a local file path: " + support::lossy_path_text(*chosen));
  }
  return std::optional(*path);
}

// Replaced through a temporary beside it, so a failed save leaves the old file;
// the mode is the one a plain write would leave.
Status save(const fs::path &target, std::string_view bytes, std::string_view prefix) {
  if (auto failure = files::replace_user_file(target, bytes)) {
    return fail(std::string(prefix) + support::errno_text(failure->error_number));
  }
  return ok();
}

}  // namespace

Result<shell::Bytes> recipe_bundle_content(const shell::Payload &payload) {
  const auto *bytes = std::get_if<shell::Bytes>(&payload);
  if (bytes == nullptr) return fail("Recipe Bundle 必须使用二进制数据保存");
  if (bytes->empty()) return fail("Recipe Bundle 内容为空");
  return *bytes;
}

std::string sanitize_file_name(std::string_view text) { return files::sanitize_name_chars(text); }

// A bad header never fails the save: undecodable base64 or invalid UTF-8 leaves name empty, and
// the default takes over. A decoded " a/b " is trimmed to "a/b", cleaned to "a_b" and ends as
// "a_b.zip".
std::string recipe_bundle_filename(const std::string *header_value) {
  std::string name;
  if (header_value != nullptr && header_value_counts(*header_value)) {
    if (auto decoded = support::decode_base64url(*header_value)) {
      std::string text(decoded->begin(), decoded->end());
      if (support::is_valid_utf8(text)) name = std::move(text);
    }
  }
  if (name.empty()) name = kDefaultBundleName;
  name = sanitize_file_name(files::trim_unicode_space(name));
  // A name made only of spaces is not empty above but is after trimming, hence the second
  // fallback.
  if (name.empty()) return std::string(kDefaultBundleName);
  if (!ends_with_zip(name)) name += ".zip";
  return name;
}

Result<bool> save_recipe_file(shell::Dialogs &dialogs, const std::string &suggested_filename,
                              const std::string &content) {
  auto target = OSTREL_TRY(choose(dialogs, {"Markdown", {"md"}}, suggested_filename));
  if (!target) return false;
  OSTREL_TRY(save(*target, content, "无法保存 Recipe: "));
  return true;
}

Result<bool> save_recipe_bundle_file(shell::Dialogs &dialogs, const shell::Payload &payload,
                                     const shell::Headers &headers) {
  // The payload is checked before the dialog opens, so the user is not asked for a place to save a
  // body that will be refused.
  auto bytes = OSTREL_TRY(recipe_bundle_content(payload));
  std::string name = recipe_bundle_filename(headers.find(kBundleNameHeader));
  auto target = OSTREL_TRY(choose(dialogs, {"ZIP", {"zip"}}, name));
  if (!target) return false;
  OSTREL_TRY(save(*target,
                  std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                  "无法保存 Recipe Bundle: "));
  return true;
}

}  // namespace ostrel::recipe_files
