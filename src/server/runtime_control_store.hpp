#pragma once
// The runtime home: the directory tree through which the desktop host, the
// Veltan runtime and local command-line clients find each other. This store
// resolves its root, creates the private layout, takes the cross-process lock
// `runtime/runtime.lock`, and reads and writes the control files.
//
// The lock file's name, place and locking call (flock, exclusive) are shared
// with the platform's other processes: changing any of them breaks them.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "product/build_variant.hpp"
#include "product/server_homes.hpp"
#include "server/runtime_auth_record.hpp"
#include "server/runtime_endpoint_record.hpp"
#include "shell/task.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::runtime_control_store {

// Every caller of the host waits this long for the store lock.
inline constexpr std::chrono::milliseconds kLockTimeout{3000};
// Pause between two attempts to take the lock.
inline constexpr std::chrono::milliseconds kLockRetryInterval{50};

// Who this host is to the other processes of the runtime home.
struct DesktopIdentity {
  std::string owner_kind;  // "desktop"
  std::string client_id;   // "desktop_<pid>"
  std::uint32_t pid = 0;
};

// Owns the open lock file while the exclusive lock is held; destroying it
// unlocks (an unlock error is ignored) and closes the file.
class RuntimeStoreLock {
 public:
  RuntimeStoreLock(RuntimeStoreLock &&) noexcept = default;
  RuntimeStoreLock &operator=(RuntimeStoreLock &&) noexcept;
  RuntimeStoreLock(const RuntimeStoreLock &) = delete;
  RuntimeStoreLock &operator=(const RuntimeStoreLock &) = delete;
  ~RuntimeStoreLock();

 private:
  friend class RuntimeControlStore;
  explicit RuntimeStoreLock(support::UniqueFd fd) : fd_(std::move(fd)) {}
  void release() noexcept;
  support::UniqueFd fd_;
};

class RuntimeControlStore {
  struct LockAttempt;

 public:
  // The root is the first of the brand's runtime override variables that is
  // set and not empty; else the user's home directory, from the same lookup
  // as the data home's, joined with the brand's runtime data-home name.
  // Either must be absolute, as for the data home ("{displayName} data
  // directory must be absolute"). Creates nothing.
  static Result<RuntimeControlStore> from_env();
  static Result<RuntimeControlStore> from_env(const build_variant::Brand &brand,
                                              const veltan_server::EnvLookup &env);
  static Result<RuntimeControlStore> from_env(const build_variant::Brand &brand,
                                              const veltan_server::EnvLookup &env,
                                              const veltan_server::HomeDirLookup &home_dir);

  // The store of an explicit root; `display_name` goes into the lock's texts.
  RuntimeControlStore(std::filesystem::path root, std::string display_name);

  const std::filesystem::path &root() const { return root_; }
  const std::filesystem::path &runtime_dir() const { return runtime_dir_; }
  const std::filesystem::path &clients_dir() const { return clients_dir_; }
  const std::filesystem::path &logs_dir() const { return logs_dir_; }
  const std::filesystem::path &desktop_dir() const { return desktop_dir_; }
  const std::filesystem::path &endpoint_file() const { return endpoint_file_; }
  const std::filesystem::path &auth_file() const { return auth_file_; }
  const std::filesystem::path &lock_file() const { return lock_file_; }
  const std::filesystem::path &install_file() const { return install_file_; }

  // Root, runtime, runtime/clients, runtime/logs and desktop, each 0700.
  Status ensure_layout() const;

  // Takes the exclusive lock, retrying every 50 ms until `timeout` has passed.
  // A blocking wait: run it on the blocking pool.
  Result<RuntimeStoreLock> lock_with_timeout(std::chrono::milliseconds timeout) const;
  // The same for a task (shell::on_blocking_pool): between attempts it holds
  // no thread. The holder may be another process, so it still polls.
  shell::Task<Result<RuntimeStoreLock>> lock_awaited(std::chrono::milliseconds timeout) const;

  // The runtime's endpoint record: none when its metadata cannot be read.
  Result<std::optional<RuntimeEndpointRecord>> read_endpoint() const;

  // The shared secret record; none only when the file does not exist.
  Result<std::optional<RuntimeAuthRecord>> read_auth() const;
  // The record, created (mode 0600) when the file does not exist. Callers hold
  // the store lock, so two processes never create it at once.
  Result<RuntimeAuthRecord> ensure_auth() const;

 private:
  // Opens the lock file for one waiter; each attempt then tries it once.
  Result<LockAttempt> start_lock(std::chrono::milliseconds timeout) const;

  std::filesystem::path root_, runtime_dir_, clients_dir_, logs_dir_, desktop_dir_;
  std::filesystem::path endpoint_file_, auth_file_, lock_file_, install_file_;
  std::string display_name_;
};

// The store of an explicit root, for this build's brand.
RuntimeControlStore at_root(std::filesystem::path root);

// Creates the directory and its missing parents, then makes the last
// component 0700 (an existing directory too).
Status create_private_dir(const std::filesystem::path &path);

// Now, UTC, RFC 3339 with "Z"; a fraction only when the second has one.
std::string current_timestamp();
DesktopIdentity current_desktop_identity();

// 64 lower-case hex digits of the SHA-256 digest.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// "sha256:" and 64 hex digits of either case.
Status validate_bundle_sha256(std::string_view value);

// Error texts of the atomic writer, shared with the proxy settings writer.
std::string set_permissions_error(const std::filesystem::path &path, std::string_view error);
std::string write_error(const std::filesystem::path &path, std::string_view error);
std::string sync_error(const std::filesystem::path &path, std::string_view error);
std::string move_error(const std::filesystem::path &from, const std::filesystem::path &to,
                       std::string_view error);

// The store's atomic JSON write: parent directories created, two-space JSON
// and a final line feed into ".<name>.<pid>.tmp" (created 0600, synced), then
// renamed over the target.
Status write_json_file(const std::filesystem::path &target, const support::json::Value &value);

// "3s", "250ms", "1500ms": the short form of a time-out in messages.
std::string short_duration(std::chrono::milliseconds duration);

}  // namespace ostrel::runtime_control_store
