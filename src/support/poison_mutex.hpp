#pragma once
// A mutex that remembers a holder leaving by an exception. std::mutex has no
// such state, yet several operations must refuse (or knowingly carry on) when
// shared state may have been left half-changed by a failed holder.
//
//   Poisonable<Map> state;
//   auto g = state.lock();
//   if (!g) return fail("... lock is poisoned");
//   g->emplace(...);
//
// A guard is given even when the mutex is poisoned, so a caller that uses the
// state regardless simply does not check it. The poison stays until
// clear_poison().

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

namespace ostrel::support {

// The guard of a poisonable mutex: it marks the mutex poisoned when its
// holder leaves by an exception (or says so with poison()), and releases it.
// Mutex gives it the guard as a friend, a std::atomic<bool> poisoned_ and an
// unlock_held() that releases the mutex from any thread.
template <class Mutex>
class PoisonGuard {
 public:
  PoisonGuard() = default;
  PoisonGuard(PoisonGuard &&other) noexcept
      : mutex_(std::exchange(other.mutex_, nullptr)),
        poisoned_(other.poisoned_),
        exceptions_(other.exceptions_) {}
  PoisonGuard &operator=(PoisonGuard &&other) noexcept {
    if (this != &other) {
      release();
      mutex_ = std::exchange(other.mutex_, nullptr);
      poisoned_ = other.poisoned_;
      exceptions_ = other.exceptions_;
    }
    return *this;
  }
  PoisonGuard(const PoisonGuard &) = delete;
  PoisonGuard &operator=(const PoisonGuard &) = delete;
  ~PoisonGuard() { release(); }

  // Whether the mutex was poisoned when this guard took it.
  bool poisoned() const noexcept { return poisoned_; }
  explicit operator bool() const noexcept { return !poisoned_; }
  bool owns_lock() const noexcept { return mutex_ != nullptr; }

  // Releases early; leaving by an exception still poisons up to this point.
  void unlock() noexcept { release(); }
  // Marks the mutex poisoned: the work done under it failed part-way.
  void poison() noexcept {
    if (mutex_) mutex_->poisoned_.store(true);
  }

 private:
  friend Mutex;
  PoisonGuard(Mutex &mutex, bool poisoned) noexcept
      : mutex_(&mutex), poisoned_(poisoned), exceptions_(std::uncaught_exceptions()) {}

  void release() noexcept {
    if (mutex_ == nullptr) return;
    // More exceptions in flight than when the lock was taken: the holder is
    // being unwound. A guard taken inside a destructor during an unwind sees
    // the same count on both sides and does not poison.
    if (std::uncaught_exceptions() > exceptions_) mutex_->poisoned_.store(true);
    std::exchange(mutex_, nullptr)->unlock_held();
  }

  Mutex *mutex_ = nullptr;
  bool poisoned_ = false;
  int exceptions_ = 0;
};

class PoisonMutex {
 public:
  using Guard = PoisonGuard<PoisonMutex>;

  PoisonMutex() = default;
  PoisonMutex(const PoisonMutex &) = delete;
  PoisonMutex &operator=(const PoisonMutex &) = delete;

  // Waits for the mutex; the guard tells whether it is poisoned.
  Guard lock() {
    mutex_.lock();
    return Guard(*this, poisoned_.load());
  }

  bool is_poisoned() const noexcept { return poisoned_.load(); }
  void clear_poison() noexcept { poisoned_.store(false); }

 private:
  friend Guard;
  void unlock_held() noexcept { mutex_.unlock(); }

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// Data reachable only through a guard of its PoisonMutex.
template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    bool poisoned() const noexcept { return lock_.poisoned(); }
    explicit operator bool() const noexcept { return !lock_.poisoned(); }
    T &operator*() const noexcept { return *get(); }
    T *operator->() const noexcept { return get(); }
    void unlock() noexcept { lock_.unlock(); }

   private:
    friend class Poisonable;
    Guard(PoisonMutex::Guard lock, T &value) noexcept : lock_(std::move(lock)), value_(&value) {}
    T *get() const noexcept {
      if (!lock_.owns_lock()) std::abort();  // touching the data after unlock() is a bug
      return value_;
    }
    PoisonMutex::Guard lock_;
    T *value_;
  };

  template <class... Args>
  explicit Poisonable(Args &&...args) : value_(std::forward<Args>(args)...) {}

  Guard lock() { return Guard(mutex_.lock(), value_); }
  bool is_poisoned() const noexcept { return mutex_.is_poisoned(); }
  void clear_poison() noexcept { mutex_.clear_poison(); }

 private:
  PoisonMutex mutex_;
  T value_;
};

}  // namespace ostrel::support
