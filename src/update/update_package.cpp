/*
 * Unpacks a package into a staging directory, checks the result and swaps it in for the installed
 * tree. extract_package bounds the entry count and the unpacked size, and refuses names or file
 * types that could reach outside the staging tree. install_package_tree then requires the running
 * program's file name and a marker with the same identifier before it calls swap_install_tree, so
 * the installed tree is not replaced until all checks have passed. Errors starting
 * "update_package_invalid" blame the package, those starting "update_install_failed" the system.
 */
#include "update/update_package.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/log.hpp"
#include "support/remove_tree.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"
#include "support/zip_entry_bound.hpp"
#include "update/install_marker.hpp"

namespace ostrel::desktop_updater {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kLogTarget = "app_lib::desktop_updater";
constexpr std::uint64_t kMaxEntries = 200000;
// 8 GiB, counted over the unpacked bytes of all entries together.
constexpr std::uint64_t kMaxTotalBytes = 8ull << 30;

Failure invalid(std::string_view reason) {
  return fail("update_package_invalid: " + std::string(reason));
}

// A failure of the system's, not the package's: named with its path and cause.
Failure install_failed(std::string_view what, const fs::path &path, int error_number) {
  return fail(support::sys_error("update_install_failed: " + std::string(what) + " " + path.string(),
                                 error_number));
}

// The entry's path segments; a directory entry ends in "/".
Result<std::vector<std::string>> entry_segments(std::string_view name, bool &is_dir) {
  // "bin/tool" gives "bin" and "tool"; "lib/" gives "lib" and sets is_dir.
  if (name.empty() || name.front() == '/') return invalid("absolute or empty entry name");
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return invalid("entry name with a backslash or NUL");
  is_dir = name.back() == '/';
  if (is_dir) name.remove_suffix(1);
  std::vector<std::string> segments;
  while (true) {
    auto slash = name.find('/');
    std::string_view segment = name.substr(0, slash);
    // An empty segment comes from a doubled slash, so "a//b" is refused just as "a/../b" is.
    if (segment.empty() || segment == "." || segment == "..")
      return invalid("entry name escapes the install tree");
    segments.emplace_back(segment);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return segments;
}

Status make_dir(const fs::path &path) {
  if (::mkdir(path.c_str(), 0755) == 0) return ok();
  if (errno != EEXIST) return install_failed("cannot create", path, errno);
  // An existing directory is normal, since many entries share their parents. lstat does not follow
  // links, so a link in the directory's place counts as a collision.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok();
  return invalid("entry collides with another entry");
}

struct ZipClose {
  // Discarding closes the archive without trying to write anything back to it.
  void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t *f) const { zip_fclose(f); }
};

}  // namespace

Result<InstallLayout> running_install_layout() {
  // Worked out once, and a failure is kept too. The link follows the program's file when its tree
  // is moved, so the first call must come before any swap; later calls then still give the
  // original place.
  static const Result<InstallLayout> layout = []() -> Result<InstallLayout> {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fail("update_install_failed");
    return InstallLayout{exe.parent_path(), exe.filename()};
  }();
  return layout;
}

Status extract_package(int zip_fd, const fs::path &into) {
  // Counted on the end records, before libzip builds its table of entries.
  auto entries = support::zip_entry_bound(zip_fd, kMaxEntries);
  if (!entries) return invalid(entries.error());
  if (*entries > kMaxEntries) return invalid("too many entries");
  // libzip owns the copy it is given, from its first byte.
  int copy = ::fcntl(zip_fd, F_DUPFD_CLOEXEC, 0);
  // A duplicated descriptor shares its offset with the first, so this rewinds zip_fd as well,
  // wherever earlier reads left it.
  if (copy < 0 || ::lseek(copy, 0, SEEK_SET) != 0) {
    // Saved first, because close may overwrite errno.
    const int error_number = errno;
    if (copy >= 0) ::close(copy);
    return fail(support::sys_error("update_install_failed: cannot read the package", error_number));
  }
  int open_error = 0;
  std::unique_ptr<zip_t, ZipClose> archive(zip_fdopen(copy, ZIP_RDONLY, &open_error));
  // When opening fails, libzip has not taken over the descriptor and it must be closed here; after
  // success the archive closes it.
  if (!archive) {
    ::close(copy);
    return invalid("not a zip archive");
  }
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count <= 0) return invalid("empty archive");
  // The earlier figure came from the end records; this one is libzip's own count, which the loop
  // runs on.
  if (static_cast<std::uint64_t>(count) > kMaxEntries) return invalid("too many entries");
  std::uint64_t total = 0;
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char *raw_name =
        zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw_name == nullptr) return invalid("unreadable entry");
    bool is_dir = false;
    auto segments = OSTREL_TRY(entry_segments(raw_name, is_dir));

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), static_cast<zip_uint64_t>(i), 0, &opsys,
                                         &attributes) != 0)
      return invalid("unreadable entry");
    // Unix archives keep the file mode in the upper 16 bits: 0x81ED0000 gives 0100755, a regular
    // file with mode 0755. For other systems the mode is 0, so the name alone tells a directory.
    mode_t mode = opsys == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    mode_t type = mode & S_IFMT;
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return invalid("link or special file");
    if (type == S_IFDIR) is_dir = true;

    fs::path target = into;
    // Parents are created as needed, as an archive may list a file without listing its
    // directories.
    for (std::size_t s = 0; s + 1 < segments.size(); ++s) {
      target /= segments[s];
      OSTREL_TRY(make_dir(target));
    }
    target /= segments.back();
    if (is_dir) {
      OSTREL_TRY(make_dir(target));
      continue;
    }
    // Only the execute bits count: 0700 becomes 0755, 0600 becomes 0644, and special bits such as
    // setuid are dropped.
    const mode_t file_mode = (mode & 0111) != 0 ? 0755 : 0644;
    // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
    int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode);
    if (fd < 0) return errno == EEXIST ? invalid("duplicate entry") : install_failed("cannot create", target, errno);
    support::UniqueFd out(fd);
    std::unique_ptr<zip_file_t, ZipFileClose> in(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!in) return invalid("unreadable entry");
    while (true) {
      zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
      if (n < 0) return invalid("corrupt entry");
      if (n == 0) break;
      // Counts what really comes out of the archive, not the sizes its entries declare, and stops
      // before the excess is written.
      total += static_cast<std::uint64_t>(n);
      if (total > kMaxTotalBytes) return invalid("archive too large");
      const char *p = buffer.data();
      auto left = static_cast<std::size_t>(n);
      while (left > 0) {
        // write may take less than it was given: if 40000 of 65536 bytes go out, the loop offers
        // the remaining 25536.
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return install_failed("cannot write", target, errno);
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
    // The mode given to open is cut by the umask, so 0755 under umask 077 would end as 0700;
    // fchmod sets it in full. fsync puts the contents on disk before the tree can be swapped in.
    if (::fchmod(fd, file_mode) != 0 || ::fsync(fd) != 0) return install_failed("cannot write", target, errno);
  }
  return ok();
}

Status install_package_tree(int zip_fd, const InstallLayout &layout, std::string_view identifier,
                            const SwapOptions &options) {
  const fs::path install = layout.install_dir;
  // Comes before the staging directory exists, so a refusal leaves nothing to clean up.
  OSTREL_TRY(check_install_tree(install, identifier));
  const fs::path staging = OSTREL_TRY(make_staging_dir(install));
  auto discard = [&staging] {
    std::error_code ec = support::remove_tree(staging);
    // Only logged, so that the caller gets the error that caused the clean-up.
    if (ec) log::warn(kLogTarget, "could not remove {}: {}", staging.string(), ec.message());
  };
  auto checked = [&]() -> Status {
    OSTREL_TRY(extract_package(zip_fd, staging));
    struct stat st {};
    const fs::path program = staging / layout.executable;
    // Needs a regular file with the owner's execute bit. A package without Unix modes fails here,
    // since its files were all written as 0644.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0100) == 0)
      return invalid("the package has no executable " + layout.executable.string());
    auto marker = read_install_marker(staging);
    if (!marker) return invalid("the package's install marker: " + marker.error());
    // Keeps a package made for another application from replacing this one.
    if (marker->identifier != identifier)
      return invalid("the package is for " + marker->identifier + ", not " +
                     std::string(identifier));
    return swap_install_tree(staging, install, options);
  }();
  // Removes the staging tree after a failed check or swap; after success the directory is left as
  // the swap leaves it.
  if (!checked) discard();
  return checked;
}

}  // namespace ostrel::desktop_updater
