#include "support/fs/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>

#include "support/fs/file_write.hpp"
#include "support/fs/stale_temps.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace ostrel::support {
namespace {

std::filesystem::path parent_or_dot(const std::filesystem::path &target) {
  auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

int open_temp(const std::filesystem::path &temp, mode_t mode) {
  return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// Threads of this process writing the same target share one temporary name;
// each waits for the name to be free, so none removes another's temporary
// as stale or renames another's half-written file.
class TempNameClaim {
 public:
  explicit TempNameClaim(std::string name) : name_(std::move(name)) {
    std::unique_lock lock(mutex());
    cv().wait(lock, [&] { return busy().count(name_) == 0; });
    busy().insert(name_);
  }
  ~TempNameClaim() {
    {
      std::lock_guard lock(mutex());
      busy().erase(name_);
    }
    cv().notify_all();
  }
  TempNameClaim(const TempNameClaim &) = delete;
  TempNameClaim &operator=(const TempNameClaim &) = delete;

 private:
  static std::mutex &mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable &cv() {
    static std::condition_variable c;
    return c;
  }
  static std::set<std::string> &busy() {
    static std::set<std::string> names;
    return names;
  }
  std::string name_;
};

// Everything up to the rename; the caller removes the temporary on failure.
Status fill_temp(const std::filesystem::path &temp, std::string_view bytes,
                 const AtomicWriteOptions &options) {
  const mode_t mode = options.mode;
  UniqueFd fd(open_temp(temp, mode));
  if (!fd && errno == EEXIST) {
    // Left by a crashed run of a process with our pid. unlink removes a
    // symbolic link itself, never its target.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT)
      return fail(sys_error("failed to remove stale " + temp.string(), errno));
    fd.reset(open_temp(temp, mode));
  }
  if (!fd) return fail(sys_error("failed to create " + temp.string(), errno));
  // The umask must not change a state file's mode. This runs on the
  // descriptor before any byte is written, so no content is ever exposed.
  if (::fchmod(fd.get(), mode) != 0)
    return fail(sys_error(options.permissions_error + temp.string(), errno));
  if (auto written = write_all(fd.get(), bytes); !written)
    return fail("failed to write " + temp.string() + ": " + written.error());
  if (::fsync(fd.get()) != 0) return fail(sys_error("failed to sync " + temp.string(), errno));
  if (::close(fd.release()) != 0) return fail(sys_error("failed to write " + temp.string(), errno));
  return ok();
}

}  // namespace

template <class Json>
static Status write_json_text(const std::filesystem::path &target, const Json &value,
                              const AtomicWriteOptions &options) {
  std::string text;
  try {
    text = value.dump(2);  // strict: a string that is not UTF-8 is an error
  } catch (const nlohmann::json::exception &e) {
    return fail("failed to serialize " + target.string() + ": " + e.what());
  }
  text += '\n';
  return write_atomic(target, text, options);
}

std::filesystem::path atomic_temp_path(const std::filesystem::path &target,
                                       std::string_view fallback_name) {
  std::string name = target.filename().string();
  if (!fallback_name.empty() && (name.empty() || !is_valid_utf8(name))) name = fallback_name;
  std::string temp_name = "." + name + "." + std::to_string(::getpid()) + ".tmp";
  return target.parent_path() / temp_name;
}

Status write_atomic(const std::filesystem::path &target, std::string_view bytes,
                    const AtomicWriteOptions &options) {
  if (target.filename().empty()) return fail("path " + target.string() + " has no file name");
  auto temp = atomic_temp_path(target, options.fallback_name);
  std::error_code ec;
  auto absolute = std::filesystem::absolute(temp, ec);
  TempNameClaim claim((ec ? temp : absolute.lexically_normal()).string());
  // Writers killed mid-write (their pid is gone) leave temporaries here.
  remove_dead_writers_temps(parent_or_dot(target));
  if (auto status = fill_temp(temp, bytes, options); !status) {
    ::unlink(temp.c_str());
    return status;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(sys_error("failed to move " + temp.string() + " to " + target.string(), error));
  }
  // The new content is in place; without this sync the rename itself may not
  // survive a crash, so its failure is still reported.
  return sync_directory(parent_or_dot(target));
}

Status write_json_atomic(const std::filesystem::path &target, const nlohmann::ordered_json &value,
                         const AtomicWriteOptions &options) {
  return write_json_text(target, value, options);
}

Status write_json_atomic(const std::filesystem::path &target, const nlohmann::json &value,
                         const AtomicWriteOptions &options) {
  return write_json_text(target, value, options);
}

}  // namespace ostrel::support
