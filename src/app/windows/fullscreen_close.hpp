#pragma once
// Closing the main window while it is in native fullscreen: leave fullscreen
// first, hide once the exit is reported (or a fallback delay has passed), check
// that the window is really hidden, and retry a bounded number of times. A
// generation counter lets every delayed step see whether it is still wanted: a
// newer close, a reopen or a give-up makes all older steps do nothing.
//
// Delay steps run on short-lived threads that only post work to the main
// thread; every window operation runs there.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/window.hpp"
#include "support/result.hpp"

namespace ostrel::app_lib {

enum class FullscreenCloseStage : std::uint8_t { Idle = 0, AwaitingExit = 1, ExitObserved = 2 };

enum class CloseRetryReason : std::uint8_t {
  LeaveFailed = 1,
  ExitNotified = 2,
  Retry = 3,
  Fallback = 4
};

inline constexpr std::uint8_t kCloseRetryLimit = 20;
inline constexpr std::chrono::nanoseconds kLeaveFailedDelay{0};
inline constexpr std::chrono::nanoseconds kExitNotifiedDelay = std::chrono::milliseconds(120);
inline constexpr std::chrono::nanoseconds kRetryDelay = std::chrono::milliseconds(250);
inline constexpr std::chrono::nanoseconds kFallbackDelay = std::chrono::seconds(4);

// Starts the delay threads. The product starts one thread per step; tests
// substitute a scheduler they step by hand.
class DelayThreads {
 public:
  virtual ~DelayThreads() = default;
  // Runs body on a new thread once the delay has passed; not waited for.
  virtual void spawn(std::chrono::nanoseconds delay, std::function<void()> body) = 0;
  // At exit: steps still sleeping are dropped and every thread is joined.
  virtual void stop_and_join() {}
};

// One sleeping thread per step. It counts the threads still alive so a test
// can wait for them before tearing down what they use.
class SleepingThreads : public DelayThreads {
 public:
  ~SleepingThreads() override;
  void spawn(std::chrono::nanoseconds delay, std::function<void()> body) override;
  // Steps asked for meanwhile are not started; afterwards spawning works again.
  void stop_and_join() override;
  // Whether every thread started so far has ended within the time-out.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  struct Live {
    std::mutex mutex;
    std::condition_variable ended;
    std::condition_variable wake;  // cuts the sleeps short on a stop
    int count = 0;
    bool stopping = false;
  };
  struct Started {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::shared_ptr<Live> live_ = std::make_shared<Live>();
  std::mutex threads_mutex_;
  std::vector<Started> threads_;
};

class FullscreenCloseState {
 public:
  explicit FullscreenCloseState(
      std::shared_ptr<DelayThreads> threads = std::make_shared<SleepingThreads>())
      : threads_(std::move(threads)) {}

  // Guards every read and write of stage and generation. A std::mutex does not
  // poison, so a holder that fails leaves it usable.
  std::mutex lock;
  std::atomic<std::uint8_t> stage{static_cast<std::uint8_t>(FullscreenCloseStage::Idle)};
  std::atomic<std::uint64_t> generation{0};

  DelayThreads &threads() const { return *threads_; }

 private:
  std::shared_ptr<DelayThreads> threads_;
};

// The one state of the process; it lives until the process ends.
FullscreenCloseState &fullscreen_close_state();

// Reads the stage under the lock.
FullscreenCloseStage fullscreen_close_stage(FullscreenCloseState &state);

// A handle of the main window: the window, and how to post work to the main thread.
struct MainWindowHandle {
  std::shared_ptr<shell::Window> window;
  std::function<Status(std::function<void()>)> post;
};
MainWindowHandle main_window_handle(shell::App &app, std::shared_ptr<shell::Window> window);

// The data of one delayed step, owned by its thread.
struct CloseRetry {
  MainWindowHandle window;
  std::chrono::nanoseconds delay{0};
  std::uint64_t generation = 0;
  CloseRetryReason reason = CloseRetryReason::Retry;
  std::uint8_t attempt = 1;
};

// The data handed to the main thread.
struct HideStep {
  MainWindowHandle window;
  std::uint64_t generation = 0;
  std::uint8_t attempt = 1;
};

// Idle -> AwaitingExit with a new generation; nullopt when a close is already pending.
std::optional<std::uint64_t> begin_fullscreen_close(FullscreenCloseState &state);
// Takes over a close request of "main" in native fullscreen (main thread).
void close_from_fullscreen(FullscreenCloseState &state, const MainWindowHandle &window);
// Abandons any pending close; every older delayed step ends at its first check.
void cancel_fullscreen_close(FullscreenCloseState &state);
// Registers the observer of the window's exit from native fullscreen; the shell's error if it
// cannot. Called once, at setup.
Status observe_fullscreen_exit(shell::App &app, const std::shared_ptr<shell::Window> &window,
                               FullscreenCloseState &state);
Status observe_fullscreen_exit(const MainWindowHandle &window, FullscreenCloseState &state);
// The observer's action (main thread).
void on_fullscreen_exit(FullscreenCloseState &state, const MainWindowHandle &window);
void spawn_close_retry(FullscreenCloseState &state, CloseRetry retry);
void close_retry_thread(FullscreenCloseState &state, const CloseRetry &retry);
void hide_after_fullscreen_close(FullscreenCloseState &state, const HideStep &step);
void give_up_fullscreen_close(FullscreenCloseState &state, std::uint64_t generation);

}  // namespace ostrel::app_lib
