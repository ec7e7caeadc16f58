/*
 * Sweeps one folder for leftover temporaries in order of cost: the name is tested first, then the
 * file's type and owner, and last whether its writer is gone or its age is too great. Both public
 * removers are this one sweep with different name and staleness tests. Failures just leave the
 * file where it is.
 */
#include "support/fs/stale_temps.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <string>

namespace ostrel::support {
namespace {

struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

// Calls `stale` for each regular file of this user in `dir` whose name passes
// `wanted`, and removes those it picks. The directory is opened once and the
// files are looked at through it, so a folder swapped meanwhile is not swept.
void sweep(const std::filesystem::path &dir, const std::function<bool(std::string_view)> &wanted,
           const std::function<bool(std::string_view, const struct stat &)> &stale) {
  // Once fdopendir succeeds, `listing` owns `fd` and closes it; the number stays usable for the
  // calls below while the listing lives.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(fd));
  if (!listing) {
    ::close(fd);
    return;
  }
  const uid_t me = ::geteuid();
  while (const dirent *entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (!wanted(name)) continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Links fail the regular-file test because they were inspected without being followed.
    if (!S_ISREG(info.st_mode) || info.st_uid != me) continue;
    if (stale(name, info)) ::unlinkat(fd, entry->d_name, 0);
  }
}

}  // namespace

std::optional<pid_t> pid_text(std::string_view digits) {
  // Nine digits reach at most 999999999, which fits a 32-bit pid_t, so the sum below cannot
  // overflow. Refusing a leading zero also rules out process 0.
  if (digits.empty() || digits.size() > 9 || digits.front() == '0') return std::nullopt;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool process_gone(pid_t pid) {
  struct stat info {};
  const std::string proc = "/proc/" + std::to_string(pid);
  if (::stat(proc.c_str(), &info) == 0) return false;
  // Other errors leave the question open and count as still running. So does a number since reused
  // by a new process, whose /proc entry exists.
  return errno == ENOENT;
}

std::optional<pid_t> atomic_temp_pid(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  // The shortest match is ".a.5.tmp": dot, one character, dot, one digit and the suffix, 8 in all.
  if (name.size() < 1 + 1 + 1 + 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix))
    return std::nullopt;
  name.remove_suffix(kSuffix.size());
  // The last dot is the one that counts, since the name may hold dots itself: ".a.b.123" splits at
  // index 4 and gives 123, while "..12345" has it at index 1 and is refused.
  const auto dot = name.rfind('.');
  // A name of its own between the two dots, then only digits.
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  return pid_text(name.substr(dot + 1));
}

void remove_dead_writers_temps(const std::filesystem::path &dir) {
  const pid_t self = ::getpid();
  sweep(
      dir, [](std::string_view name) { return atomic_temp_pid(name).has_value(); },
      [self](std::string_view name, const struct stat &) {
        // Has a value, because sweep passes on only names that the first test accepted.
        const pid_t pid = *atomic_temp_pid(name);
        return pid != self && process_gone(pid);
      });
}

void remove_stale_temps(const std::filesystem::path &dir,
                        const std::function<bool(std::string_view name)> &is_temp,
                        const std::function<bool(std::string_view name)> &writer_gone,
                        std::chrono::seconds max_age) {
  const std::time_t now = std::time(nullptr);
  sweep(dir, is_temp, [&](std::string_view name, const struct stat &info) {
    // A file exactly `max_age` old stays: with 60 seconds, one last written 61 seconds ago goes. A
    // modification time in the future gives a negative age and stays too, unless its writer is
    // gone.
    return writer_gone(name) || now - info.st_mtime > max_age.count();
  });
}

}  // namespace ostrel::support
