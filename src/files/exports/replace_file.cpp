/*
 * Replaces a file's contents by writing a temporary in the same folder, syncing it and renaming it
 * over the target, so readers see the old file or the complete new one. replace_file and
 * replace_user_file choose the permissions and leave the work to replace_through_temp. An empty
 * result means success; a failure names the step, the error number and, where known, the path.
 */
#include "files/exports/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/exports/save_temps.hpp"

namespace ostrel::files {

namespace fs = std::filesystem;

std::optional<DotTemp> create_dot_temp(const fs::path &dir, int &error_number, mode_t mode,
                                       fs::path *tried) {
  remove_stale_save_temps(dir);
  fs::path path;
  auto failed = [&](int number) {
    error_number = number;
    if (tried) *tried = path;
    return std::nullopt;
  };
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = save_temp_name();
    if (!name) return failed(EIO);
    path = dir / *name;
    support::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) return DotTemp{std::move(fd), std::move(path)};
    // Only a name clash is worth another try; other errors would repeat. After 100 clashes the
    // caller gets EEXIST.
    if (errno != EEXIST) return failed(errno);
  }
  return failed(EEXIST);
}

std::optional<ReplaceFailure> replace_through_temp(const fs::path &target, std::string_view bytes,
                                                   mode_t create_mode,
                                                   std::optional<mode_t> exact_mode) {
  int error_number = 0;
  fs::path dir = target.parent_path();
  fs::path tried;
  // The same folder as the target, because rename cannot cross file systems.
  auto temp =
      create_dot_temp(dir.empty() ? fs::path(".") : dir, error_number, create_mode, &tried);
  if (!temp) return ReplaceFailure{ReplaceStep::create, error_number, std::move(tried)};
  auto failed = [&](ReplaceStep step, int number) {
    temp->fd.reset();
    ::unlink(temp->path.c_str());
    return ReplaceFailure{step, number, temp->path};
  };
  // The umask narrows the mode given to open, so an exact mode must be set afterwards, and before
  // the contents are written.
  if (exact_mode && ::fchmod(temp->fd.get(), *exact_mode) != 0)
    return failed(ReplaceStep::create, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(temp->fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(ReplaceStep::write, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(temp->fd.get()) != 0) {
    if (errno != EINTR) return failed(ReplaceStep::sync, errno);
  }
  // Closed before the rename, so a late write error still leaves the target untouched. EINTR is
  // accepted because Linux has already released the descriptor by then.
  if (::close(temp->fd.release()) != 0 && errno != EINTR) return failed(ReplaceStep::write, errno);
  if (::rename(temp->path.c_str(), target.c_str()) != 0) return failed(ReplaceStep::rename, errno);
  return std::nullopt;
}

std::optional<ReplaceFailure> replace_file(const fs::path &target, std::string_view bytes,
                                           mode_t mode) {
  return replace_through_temp(target, bytes, 0600, mode);
}

std::optional<ReplaceFailure> replace_user_file(const fs::path &target, std::string_view bytes) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0) {
    // Only a missing file is a new one; any other failure leaves its mode unknown.
    if (errno != ENOENT) return ReplaceFailure{ReplaceStep::create, errno, {}};
    return replace_through_temp(target, bytes, 0666, std::nullopt);
  }
  if (!S_ISREG(existing.st_mode)) return replace_through_temp(target, bytes, 0666, std::nullopt);
  // An existing 0640 file stays 0640, while a new one gets 0666 less the umask, such as 0644 under
  // 022. The mask drops the setuid, setgid and sticky bits.
  return replace_through_temp(target, bytes, 0600, existing.st_mode & 0777);
}

}  // namespace ostrel::files
