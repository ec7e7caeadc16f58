/*
 * Opens or creates owner-only files and folders, then corrects permissions through the open
 * descriptor, so the object changed is the one that was opened.
 */
#include "support/fs/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "support/sys_error.hpp"

namespace ostrel::support {

Status make_private(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno_text(errno));
  if ((st.st_mode & 077) == 0) return ok();
  // Keeps the owner's bits and the set-id and sticky bits: 0644 becomes 0600, 0755 becomes 0700.
  if (::fchmod(fd, st.st_mode & 07700) != 0) return fail(errno_text(errno));
  return ok();
}

Result<OpenedFile> open_own_file(const std::filesystem::path &path, int flags, mode_t mode) {
  RegularOpen opened = open_regular(path, flags | O_NOFOLLOW, mode);
  // Tested first because this failure can carry error number 0, which has no useful text.
  if (opened.failed == RegularOpen::Failed::not_regular) return fail(std::string(kNotRegularFile));
  if (!opened.file) return fail(errno_text(opened.error_number));
  return std::move(*opened.file);
}

Result<UniqueFd> open_private_append(const std::filesystem::path &path) {
  OpenedFile file = OSTREL_TRY(open_own_file(path, O_WRONLY | O_APPEND | O_CREAT, 0600));
  // The 0600 above applies only to a file created by this call; an existing one keeps its mode
  // until here.
  OSTREL_TRY(make_private(file.fd.get()));
  return std::move(file.fd);
}

Status ensure_private_dir(const std::filesystem::path &dir, FinalLink link) {
  if (dir.empty()) return fail(errno_text(ENOENT));
  // The missing folders, deepest first; each is made 0700 from the start.
  std::vector<std::filesystem::path> missing;
  // lstat makes a dangling link count as existing, so the climb stops there. The root is its own
  // parent and needs the inner break; a relative path ends at the empty one.
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST means another process made the folder meanwhile; the open below still checks that
    // `dir` is a directory.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == FinalLink::refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(dir.c_str(), flags));
  if (!fd) return fail(errno_text(errno));
  return make_private(fd.get());
}

}  // namespace ostrel::support
