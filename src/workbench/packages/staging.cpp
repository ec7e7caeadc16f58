#include "workbench/packages/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <memory>
#include <system_error>
#include <vector>

#include "support/log.hpp"
#include "support/fs/remove_tree.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"
#include "support/zip_entry_bound.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/file_text.hpp"
#include "workbench/packages/retention.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;

constexpr const char *kLogTarget = "app_lib::workbench_sidecar_installer";
const std::string kEntryTooLarge = " exceeds maximum size of 536870912 bytes";
const std::string kTooManyEntries = "Workbench package contains too many entries: max 10000";
const std::string kTotalTooLarge =
    "Workbench package exceeds maximum uncompressed size of 1073741824 bytes";

struct ZipCloser {
  void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t *f) const { zip_fclose(f); }
};

// What the zip reader's enclosed-name test refuses: NUL, an absolute name,
// or ".." that climbs above the root.
bool enclosed(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return false;
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    auto part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

struct Entry {
  std::string name;
  std::uint64_t size = 0;
  bool directory = false;
  std::optional<std::uint32_t> mode;
};

Result<Entry> read_entry(zip_t *archive, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
    return fail(std::string("failed to read Workbench package entry: ") +
                zip_error_strerror(zip_get_error(archive)));
  Entry entry;
  entry.name = st.name;
  entry.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0)
    entry.mode = attributes >> 16;
  entry.directory = entry.name.ends_with('/') || (entry.mode && S_ISDIR(*entry.mode));
  return entry;
}

Status make_dirs(const fs::path &path, const std::string &what) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail(what + path.string() + ": " + ec.message());
  return ok();
}

}  // namespace

Result<std::string> check_zip_entry(std::string_view name, std::optional<std::uint32_t> unix_mode) {
  if (unix_mode && (*unix_mode & S_IFMT) == S_IFLNK)
    return fail("Workbench package must not contain symlinks");
  if (!enclosed(name)) return fail("Workbench package contains an unsafe path: " + support::lossy_utf8(name));
  auto text = support::lossy_utf8(name);
  OSTREL_TRY(validate_relative_package_path(text, "workbench package entry"));
  return text;
}

void remove_dir_logged(const fs::path &path) {
  // A link is removed itself, never what it points to; a package's folders
  // may nest deeper than the descriptors a recursive removal would hold.
  std::error_code ec = support::remove_tree(path);
  if (ec && ec != std::errc::no_such_file_or_directory)
    log::warn(kLogTarget, "failed to remove Workbench dir {}: {}", path.string(), ec.message());
}

Result<fs::path> staging_area(const fs::path &root) {
  auto dir = root / "workbenches" / "staging";
  OSTREL_TRY(make_dirs(dir, "failed to create Workbench staging dir "));
  return dir;
}

Result<fs::path> prepare_staging_dir(const fs::path &root, std::string_view workbench_id,
                                     std::string_view version) {
  // What crashed installs left behind goes before a new directory is added.
  retention::cleanup_stale_staging(root);
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0)
    return fail("failed to create Workbench staging timestamp: the clock is before 1970");
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  auto path = root / "workbenches" / "staging" /
              (std::string(workbench_id) + "-" + std::string(version) + "-" + std::to_string(millis));
  remove_dir_logged(path);
  OSTREL_TRY(make_dirs(path, "failed to create Workbench staging dir "));
  return path;
}

namespace {

// Opens the archive over `source` (taken over, freed on every path).
Result<std::unique_ptr<zip_t, ZipCloser>> open_archive(zip_source_t *source, zip_error_t &error) {
  std::unique_ptr<zip_t, ZipCloser> archive;
  if (source != nullptr) {
    archive.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) zip_source_free(source);
  }
  if (!archive) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("failed to open Workbench package zip: " + text);
  }
  zip_error_fini(&error);
  return archive;
}

// The two passes over an open archive: every header checked before anything
// is written, then every entry written with its real size counted.
Status extract_archive(zip_t *archive, const fs::path &target) {
  auto count = zip_get_num_entries(archive, 0);
  if (count < 0) return fail("failed to open Workbench package zip: invalid entry count");
  if (static_cast<std::uint64_t>(count) > kMaxPackageEntries)
    return fail(kTooManyEntries);

  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto entry = OSTREL_TRY(read_entry(archive, static_cast<zip_uint64_t>(i)));
    OSTREL_TRY(check_zip_entry(entry.name, entry.mode));
    if (entry.directory) continue;
    if (entry.size > kMaxEntryBytes)
      return fail("Workbench package entry " + support::lossy_utf8(entry.name) + kEntryTooLarge);
    if (total > UINT64_MAX - entry.size) return fail("Workbench package uncompressed size overflowed");
    total += entry.size;
    if (total > kMaxUncompressedBytes) return fail(kTotalTooLarge);
  }

  std::vector<char> buffer(65536);
  total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    auto entry = OSTREL_TRY(read_entry(archive, index));
    auto relative = OSTREL_TRY(check_zip_entry(entry.name, entry.mode));
    auto out = target / relative;
    if (entry.directory) {
      OSTREL_TRY(make_dirs(out, "failed to create Workbench package dir "));
      continue;
    }
    OSTREL_TRY(make_dirs(out.parent_path(), "failed to create Workbench package parent dir "));
    // No links are ever written, and O_NOFOLLOW keeps it so if one appears.
    support::UniqueFd fd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd)
      return fail("failed to create Workbench package file " + out.string() + ": " +
                  support::errno_text(errno));
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
    if (!file)
      return fail(std::string("failed to read Workbench package entry: ") +
                  zip_error_strerror(zip_get_error(archive)));
    std::uint64_t written = 0;
    for (;;) {
      auto n = zip_fread(file.get(), buffer.data(), buffer.size());
      if (n < 0)
        return fail(std::string("failed to read Workbench package entry: ") +
                    zip_error_strerror(zip_file_get_error(file.get())));
      if (n == 0) break;
      auto chunk = static_cast<std::uint64_t>(n);
      if (written > UINT64_MAX - chunk) return fail("Workbench package entry size overflowed while extracting");
      written += chunk;
      if (written > kMaxEntryBytes)
        return fail("Workbench package entry " + support::lossy_utf8(entry.name) + kEntryTooLarge);
      if (total > UINT64_MAX - chunk) return fail("Workbench package uncompressed size overflowed while extracting");
      total += chunk;
      if (total > kMaxUncompressedBytes) return fail(kTotalTooLarge);
      auto status = write_all(fd.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (!status) return fail("failed to extract Workbench package file " + out.string() + ": " + status.error());
    }
    if (entry.mode && ::fchmod(fd.get(), *entry.mode & 0777) != 0)
      return fail("failed to set Workbench package file mode " + out.string() + ": " +
                  support::errno_text(errno));
  }
  return ok();
}

}  // namespace

Status extract_zip_file_to(int fd, const fs::path &target) {
  // The reader's table of entries costs far more than the entries' bytes:
  // the count is checked on the end records, before the reader builds it.
  auto entries = support::zip_entry_bound(fd, kMaxPackageEntries);
  if (!entries) return fail("failed to open Workbench package zip: " + entries.error());
  if (*entries > kMaxPackageEntries) return fail(kTooManyEntries);
  zip_error_t error;
  zip_error_init(&error);
  // A descriptor of its own for the reader, which closes it with the archive.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  FILE *file = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
  if (file == nullptr) {
    auto text = support::errno_text(errno);
    if (copy >= 0) ::close(copy);
    zip_error_fini(&error);
    return fail("failed to open Workbench package zip: " + text);
  }
  // Larger reads than stdio's default; still a fixed, small amount of memory.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
  zip_source_t *source = zip_source_filep_create(file, 0, -1, &error);
  if (source == nullptr) std::fclose(file);
  auto archive = OSTREL_TRY(open_archive(source, error));
  return extract_archive(archive.get(), target);
}

Result<fs::path> install_staging_dir(const fs::path &root, std::string_view workbench_id,
                                     std::string_view version, const fs::path &staging) {
  auto target = root / "workbenches" / "packages" / std::string(workbench_id) / std::string(version);
  OSTREL_TRY(make_dirs(target.parent_path(), "failed to create Workbench package parent dir "));
  // The install has set an installed copy of this version aside already
  // (set_aside.hpp); whatever is left here is discarded.
  remove_dir_logged(target);
  std::error_code ec;
  fs::rename(staging, target, ec);
  if (ec) return fail("failed to install Workbench package " + target.string() + ": " + ec.message());
  return target;
}

}  // namespace ostrel::workbench_sidecar_installer
