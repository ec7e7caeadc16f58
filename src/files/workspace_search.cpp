#include "files/workspace_search.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "files/text_rules.hpp"
#include "support/fs/dir_walker.hpp"
#include "support/utf8.hpp"

namespace ostrel::workspace_search {

namespace fs = std::filesystem;

namespace {

// The path lower-cased into `out`; false when it is not UTF-8. Most paths are
// ASCII, whose full lower-casing is the ASCII one, so ICU sees only the rest.
bool lower_path(const std::string &path, std::string &out) {
  bool ascii = std::all_of(path.begin(), path.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    if (!support::is_valid_utf8(path)) return false;
    out = files::lower_unicode(path);
    return true;
  }
  out.resize(path.size());
  std::transform(path.begin(), path.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return true;
}

}  // namespace

Result<std::vector<std::string>> find_files(const std::string &directory,
                                            const std::string &query) {
  std::string needle = files::lower_unicode(files::trim_unicode_space(support::lossy_utf8(query)));
  if (needle.empty()) return std::vector<std::string>{};

  bool unc = directory.starts_with("//") || directory.starts_with("\\\\");
  if (directory.empty() || directory.front() != '/' || unc)
    return fail("Workspace must be a local absolute directory");
  std::error_code error;
  fs::path root = fs::canonical(directory, error);
  if (error) return fail("Workspace is unavailable");
  if (!fs::is_directory(root, error) || root == root.root_path())
    return fail("Workspace must be a folder below the filesystem root");

  support::WalkOptions options;
  options.min_depth = 1;
  options.one_file_system = true;
  options.sorted = false;
  // Types from the listing: only folders are opened (and stat'ed there).
  options.inspect_entries = false;
  std::vector<std::string> results;
  std::size_t items = 0;
  std::string lowered;
  // A failure to open the root is like any unreadable folder: no matches.
  (void)support::walk_directory(root, options, [&](const support::WalkEntry &entry) {
    if (++items > kMaxWalkItems) return support::WalkAction::stop;
    if (entry.is_error()) return support::WalkAction::proceed;
    // The raw name answers both tests as its U+FFFD-replaced form would.
    const std::string &name = entry.name;
    bool directory_entry = entry.type == support::EntryType::directory;
    if (name.starts_with(".")) return support::WalkAction::skip_contents;
    if (directory_entry) {
      return name == "node_modules" ? support::WalkAction::skip_contents
                                    : support::WalkAction::proceed;
    }
    if (entry.type != support::EntryType::regular) return support::WalkAction::proceed;
    if (!lower_path(entry.relative_path, lowered)) return support::WalkAction::proceed;
    if (lowered.find(needle) == std::string::npos) return support::WalkAction::proceed;
    results.push_back(entry.relative_path);
    return results.size() >= kMaxResults ? support::WalkAction::stop
                                         : support::WalkAction::proceed;
  });
  std::sort(results.begin(), results.end());
  return results;
}

}  // namespace ostrel::workspace_search
