// The store lock: flock(2) on runtime/runtime.lock, the call the platform's
// other processes use too. The kernel drops it when the last descriptor of
// the open file closes, so a holder that dies frees it at once; the
// descriptor is close-on-exec so no child can keep it alive.

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "server/runtime_control_store.hpp"
#include "support/fs/private_files.hpp"
#include "support/stop_scope.hpp"
#include "support/sys_error.hpp"

namespace ostrel::runtime_control_store {

RuntimeStoreLock &RuntimeStoreLock::operator=(RuntimeStoreLock &&other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

RuntimeStoreLock::~RuntimeStoreLock() { release(); }

void RuntimeStoreLock::release() noexcept {
  if (!fd_) return;
  (void)::flock(fd_.get(), LOCK_UN);  // closing unlocks anyway
  fd_.reset();
}

Result<RuntimeStoreLock> RuntimeControlStore::lock_with_timeout(
    std::chrono::milliseconds timeout) const {
  OSTREL_TRY(ensure_layout());
  const std::string p = lock_file_.string();
  // Default mode (0666 less the umask): other processes of the user open it too.
  auto file = support::open_own_file(lock_file_, O_RDWR | O_CREAT, 0666);
  if (!file) return fail("failed to open runtime lock " + p + ": " + file.error());
  support::UniqueFd fd = std::move(file->fd);

  const auto start = std::chrono::steady_clock::now();
  // The holder may be another process, so this polls; the application's quit
  // (the stop of the work this runs in) ends the wait as its time-out would.
  const auto quit = support::current_stop_token();
  std::mutex mutex;
  std::condition_variable_any never;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return RuntimeStoreLock(std::move(fd));
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK)
      return fail(support::sys_error("failed to lock runtime.lock " + p, error));
    if (std::chrono::steady_clock::now() - start >= timeout || quit.stop_requested()) {
      return fail("timed out waiting for runtime.lock " + p + " after " + short_duration(timeout) +
                  "; another " + display_name_ + " desktop or veltan-runtime process may be stuck");
    }
    std::unique_lock lock(mutex);
    never.wait_for(lock, quit, kLockRetryInterval, [] { return false; });
  }
}

}  // namespace ostrel::runtime_control_store
