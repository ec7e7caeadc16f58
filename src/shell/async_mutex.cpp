#include "shell/async_mutex.hpp"

#include "shell/runtime.hpp"

namespace ostrel::shell {

bool AsyncMutex::try_take(Waiter &waiter) noexcept {
  std::lock_guard lock(mutex_);
  if (held_) return false;
  held_ = true;
  waiter.stage = Waiter::Stage::Taken;
  return true;
}

bool AsyncMutex::enqueue(Waiter &waiter) noexcept {
  std::lock_guard lock(mutex_);
  if (!held_) {
    held_ = true;
    waiter.stage = Waiter::Stage::Taken;
    return false;
  }
  append(waiter);
  return true;
}

void AsyncMutex::append(Waiter &waiter) noexcept {
  waiter.stage = Waiter::Stage::Queued;
  waiter.next = nullptr;
  if (tail_)
    tail_->next = &waiter;
  else
    head_ = &waiter;
  tail_ = &waiter;
}

void AsyncMutex::wait_here(Waiter &waiter) {
  std::unique_lock lock(mutex_);
  if (!held_) {
    held_ = true;
    waiter.stage = Waiter::Stage::Taken;
    return;
  }
  append(waiter);
  turn_.wait(lock, [&] { return waiter.stage == Waiter::Stage::Granted; });
  waiter.stage = Waiter::Stage::Taken;
}

AsyncMutex::Guard AsyncMutex::lock() {
  Waiter waiter;
  wait_here(waiter);
  return Guard(*this, is_poisoned());
}

void AsyncMutex::abandon(Waiter &waiter) noexcept {
  std::unique_lock lock(mutex_);
  switch (waiter.stage) {
    case Waiter::Stage::Queued: {
      Waiter *previous = nullptr;
      for (Waiter *w = head_; w; previous = w, w = w->next) {
        if (w != &waiter) continue;
        (previous ? previous->next : head_) = w->next;
        if (tail_ == w) tail_ = previous;
        break;
      }
      waiter.stage = Waiter::Stage::Idle;
      return;
    }
    case Waiter::Stage::Granted:
      // Its turn came but it never ran again: the next one's turn.
      waiter.stage = Waiter::Stage::Idle;
      lock.unlock();
      unlock_held();
      return;
    case Waiter::Stage::Idle:
    case Waiter::Stage::Taken:
      return;
  }
}

void AsyncMutex::unlock_held() noexcept {
  std::unique_lock lock(mutex_);
  Waiter *next = head_;
  if (next == nullptr) {
    held_ = false;
    return;
  }
  head_ = next->next;
  if (head_ == nullptr) tail_ = nullptr;
  next->stage = Waiter::Stage::Granted;
  if (next->runtime == nullptr) {
    // Under the lock: the woken thread cannot leave (and take its waiter
    // with it) before the notification is done.
    turn_.notify_all();
    return;
  }
  Runtime *runtime = next->runtime;
  std::coroutine_handle<> task = next->task;
  const bool on_blocking = next->on_blocking;
  lock.unlock();
  runtime->resume_later(task, on_blocking);
}

}  // namespace ostrel::shell
