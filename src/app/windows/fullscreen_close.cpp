/*
 * Drives a close from fullscreen by a stage and a generation number, both guarded by the state's
 * lock. A delay thread wakes, checks that its generation is still current and posts a hide to the
 * main thread; the hide either returns the stage to Idle or schedules another attempt, up to a
 * limit. The fallback and the exit notification can each start such a chain for the same close.
 * Whichever hides the window first sets Idle, and the other then stops at its next check.
 */
#include "app/windows/fullscreen_close.hpp"

#include <system_error>
#include <thread>

#include "support/log.hpp"

namespace ostrel::app_lib {
namespace {

constexpr std::string_view kTarget = "app_lib";

using Stage = FullscreenCloseStage;

Stage stage_of(const FullscreenCloseState &state) {
  return static_cast<Stage>(state.stage.load(std::memory_order_acquire));
}

void set_stage(FullscreenCloseState &state, Stage stage) {
  state.stage.store(static_cast<std::uint8_t>(stage), std::memory_order_release);
}

// Whether a step of the generation may still act (lock held).
bool current(const FullscreenCloseState &state, std::uint64_t generation) {
  // Both tests are needed. A finished hide sets Idle but leaves the generation alone, so the
  // number by itself would let a slower step of the same close act.
  return state.generation.load(std::memory_order_acquire) == generation &&
         stage_of(state) != Stage::Idle;
}

void schedule_retry(FullscreenCloseState &state, const MainWindowHandle &window,
                    std::uint64_t generation, std::uint8_t attempt) {
  // Chains start at attempt 1 and retry while the attempt is below kCloseRetryLimit, 20, so the
  // last one is 20: up to 19 waits of 250 ms, 4.75 s in all, after the first step.
  spawn_close_retry(state, CloseRetry{window, kRetryDelay, generation, CloseRetryReason::Retry,
                                      static_cast<std::uint8_t>(attempt + 1)});
}

}  // namespace

// Destroying a std::thread that is still joinable would terminate the process.
SleepingThreads::~SleepingThreads() { stop_and_join(); }

void SleepingThreads::spawn(std::chrono::nanoseconds delay, std::function<void()> body) {
  // Each thread shares ownership of this block, so one that was detached can still report its end
  // after this object is gone.
  auto live = live_;
  std::vector<Started> finished;
  std::lock_guard threads_lock(threads_mutex_);  // a stop waits until this thread is listed
  {
    std::lock_guard lock(live->mutex);
    if (live->stopping) return;  // the application is ending: the close is left as it is
    // Counted before the thread exists, so wait_idle cannot see zero between the request and the
    // start. If the creation fails, the handler below calls end to take the count back.
    ++live->count;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto end = [live, done] {
    std::lock_guard lock(live->mutex);
    --live->count;
    done->store(true);
    live->ended.notify_all();
  };
  try {
    std::thread thread([delay, body = std::move(body), live, end] {
      bool stopped = false;
      {
        std::unique_lock lock(live->mutex);
        // wait_for returns the predicate's value even on time-out: false means the full delay
        // passed, true that a stop cut it short.
        stopped = live->wake.wait_for(lock, delay, [&] { return live->stopping; });
      }
      // The mutex is released by now. It must be, because a step may spawn its own retry, and
      // spawn locks the same mutex.
      if (!stopped) body();
      end();
    });
    // Threads that have ended are joined here, so the list stays short.
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    threads_.push_back(Started{std::move(thread), done});
  } catch (const std::system_error &) {
    // Without a thread the step cannot run; the close is then left as it is.
    end();
  }
  for (auto &f : finished) f.thread.join();  // they have ended: this does not wait
}

void SleepingThreads::stop_and_join() {
  std::vector<Started> threads;
  {
    std::lock_guard threads_lock(threads_mutex_);
    std::lock_guard lock(live_->mutex);
    live_->stopping = true;
    // The list is moved out so that the joins run without either lock. A step blocked in spawn
    // could otherwise not finish while this thread waited for it.
    threads.swap(threads_);
  }
  live_->wake.notify_all();
  // A thread cannot join itself, so the calling one is let go instead.
  for (auto &t : threads)
    if (t.thread.get_id() == std::this_thread::get_id())
      t.thread.detach();  // stopped from one of its own steps
    else
      t.thread.join();
  std::lock_guard lock(live_->mutex);
  // Cleared only after the joins: a sleeper that had not yet seen the flag would otherwise sleep
  // on and run its step.
  live_->stopping = false;
}

bool SleepingThreads::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(live_->mutex);
  return live_->ended.wait_for(lock, timeout, [this] { return live_->count == 0; });
}

FullscreenCloseState &fullscreen_close_state() {
  // Never destroyed: a delay thread may still wake while the process ends.
  static auto *state = new FullscreenCloseState();
  return *state;
}

FullscreenCloseStage fullscreen_close_stage(FullscreenCloseState &state) {
  std::lock_guard lock(state.lock);
  return stage_of(state);
}

MainWindowHandle main_window_handle(shell::App &app, std::shared_ptr<shell::Window> window) {
  // The function keeps a reference to app, so app must outlive this handle and the copies held by
  // delayed steps.
  return MainWindowHandle{std::move(window), [&app](std::function<void()> task) {
                            return app.run_on_main_thread(std::move(task));
                          }};
}

std::optional<std::uint64_t> begin_fullscreen_close(FullscreenCloseState &state) {
  std::lock_guard lock(state.lock);
  if (stage_of(state) != Stage::Idle) return std::nullopt;
  set_stage(state, Stage::AwaitingExit);
  // fetch_add returns the old value, hence the added 1: the first close moves the counter from 0
  // to 1 and returns 1.
  return state.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

void close_from_fullscreen(FullscreenCloseState &state, const MainWindowHandle &window) {
  auto generation = begin_fullscreen_close(state);
  if (!generation) return;
  log::info(kTarget, "macOS fullscreen close requested (generation {})", *generation);
  // The stage is already AwaitingExit and the lock is free again, so an exit notification that
  // arrives during this call is accepted and does not block.
  if (auto left = window.window->set_fullscreen(false); left) {
    // The exit notification normally hides the window first; this hides it if none comes.
    spawn_close_retry(
        state, CloseRetry{window, kFallbackDelay, *generation, CloseRetryReason::Fallback, 1});
  } else {
    log::warn(kTarget, "failed to exit fullscreen before hiding main window: {}", left.error());
    spawn_close_retry(state, CloseRetry{window, kLeaveFailedDelay, *generation,
                                        CloseRetryReason::LeaveFailed, 1});
  }
}

void cancel_fullscreen_close(FullscreenCloseState &state) {
  std::lock_guard lock(state.lock);
  state.generation.fetch_add(1, std::memory_order_acq_rel);
  set_stage(state, Stage::Idle);
}

Status observe_fullscreen_exit(shell::App &app, const std::shared_ptr<shell::Window> &window,
                               FullscreenCloseState &state) {
  return observe_fullscreen_exit(main_window_handle(app, window), state);
}

Status observe_fullscreen_exit(const MainWindowHandle &window, FullscreenCloseState &state) {
  // The window keeps its observers; a weak handle here keeps that from being a cycle.
  std::weak_ptr<shell::Window> weak = window.window;
  // The observer refers to state directly, so state must outlive it. If the window has gone by the
  // time of the notification, nothing happens.
  OSTREL_TRY(window.window->observe_fullscreen_exit([&state, weak, post = window.post] {
    if (auto strong = weak.lock()) on_fullscreen_exit(state, MainWindowHandle{strong, post});
  }));
  log::info(kTarget, "registered native macOS fullscreen exit observer");
  return ok();
}

void on_fullscreen_exit(FullscreenCloseState &state, const MainWindowHandle &window) {
  log::info(kTarget, "observed native macOS fullscreen exit");
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state.lock);
    auto expected = static_cast<std::uint8_t>(Stage::AwaitingExit);
    // The exchange succeeds only from AwaitingExit. An exit from fullscreen with no close pending
    // finds Idle, and a repeated notification finds ExitObserved; neither starts a step. The
    // generation is read under the same lock, so it belongs to this close.
    if (!state.stage.compare_exchange_strong(
            expected, static_cast<std::uint8_t>(Stage::ExitObserved), std::memory_order_acq_rel))
      return;
    generation = state.generation.load(std::memory_order_acquire);
  }
  spawn_close_retry(
      state, CloseRetry{window, kExitNotifiedDelay, generation, CloseRetryReason::ExitNotified, 1});
}

void spawn_close_retry(FullscreenCloseState &state, CloseRetry retry) {
  auto delay = retry.delay;
  state.threads().spawn(delay,
                        [&state, retry = std::move(retry)] { close_retry_thread(state, retry); });
}

// The delay has passed (the scheduler slept it) when this runs.
void close_retry_thread(FullscreenCloseState &state, const CloseRetry &retry) {
  {
    std::lock_guard lock(state.lock);
    if (!current(state, retry.generation)) return;
    if (retry.reason == CloseRetryReason::ExitNotified && stage_of(state) != Stage::ExitObserved)
      return;
  }
  HideStep step{retry.window, retry.generation, retry.attempt};
  // Posted without the lock, because the task takes it and may run before post returns.
  auto posted = retry.window.post([&state, step] { hide_after_fullscreen_close(state, step); });
  if (posted) return;
  log::warn(kTarget, "failed to schedule fullscreen close hide on main thread: {}", posted.error());
  // A failed post uses up an attempt just as a failed hide does.
  if (retry.attempt < kCloseRetryLimit)
    schedule_retry(state, retry.window, retry.generation, retry.attempt);
  else
    give_up_fullscreen_close(state, retry.generation);
}

void hide_after_fullscreen_close(FullscreenCloseState &state, const HideStep &step) {
  std::unique_lock lock(state.lock);
  if (!current(state, step.generation)) return;
  // Held across the hide and the check, so no cancel or newer close comes between.
  if (auto hidden = step.window.window->hide(); !hidden) {
    log::warn(kTarget, "failed to hide main window after fullscreen close: {}", hidden.error());
  } else if (auto visible = step.window.window->is_visible(); !visible) {
    log::warn(kTarget, "failed to verify main window visibility after fullscreen close: {}",
              visible.error());
  } else if (!*visible) {
    if (current(state, step.generation)) {
      set_stage(state, Stage::Idle);
      log::info(kTarget, "hid main window after macOS fullscreen close (generation {})",
                step.generation);
    }
    return;
  }
  if (step.attempt < kCloseRetryLimit) {
    // The new thread sleeps before it takes the lock.
    schedule_retry(state, step.window, step.generation, step.attempt);
    return;
  }
  // give_up_fullscreen_close takes this non-recursive mutex itself. It compares the generation
  // again, since a cancel may come in between.
  lock.unlock();
  give_up_fullscreen_close(state, step.generation);
}

void give_up_fullscreen_close(FullscreenCloseState &state, std::uint64_t generation) {
  std::lock_guard lock(state.lock);
  if (state.generation.load(std::memory_order_acquire) != generation) return;
  // Moving the generation on also ends steps of the same close that are still sleeping. With the
  // stage back at Idle, the next close request starts afresh.
  state.generation.store(generation + 1, std::memory_order_release);
  set_stage(state, Stage::Idle);
  log::warn(kTarget,
            "stopped retrying macOS fullscreen close after reaching the {}-attempt retry limit "
            "(generation {})",
            kCloseRetryLimit, generation);
}

}  // namespace ostrel::app_lib
