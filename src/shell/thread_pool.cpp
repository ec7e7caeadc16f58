/*
 * Runs jobs on threads that are started only when the idle ones cannot cover the queue. submit()
 * queues a job under one mutex, the worker loop takes it from the front and runs it unlocked, and
 * shutdown() sets a stop flag that both check. That mutex guards the queue, the counters and the
 * worker list. Each thread holds a shared pointer to the state, which therefore outlives the pool
 * object while a detached thread still runs.
 */
#include "shell/thread_pool.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "support/log.hpp"
#include "support/stop_scope.hpp"

namespace ostrel::shell {

struct ThreadPool::State {
  struct Worker {
    std::thread thread;
    bool done = false;  // its loop has ended; joining it does not wait
  };

  // A limit of 0 becomes 1, because without a worker a queued job would never run.
  State(std::string name, std::size_t max_threads, std::function<void()> hook,
        std::chrono::milliseconds delay, std::stop_token stop)
      : name(std::move(name)),
        max_threads(max_threads == 0 ? 1 : max_threads),
        idle_hook(std::move(hook)),
        idle_delay(delay),
        stop(std::move(stop)) {}

  void work(Worker *self);
  void guarded_hook();

  const std::string name;
  const std::size_t max_threads;
  const std::function<void()> idle_hook;
  const std::chrono::milliseconds idle_delay{0};
  const std::stop_token stop;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;
  std::deque<Job> queue;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<std::unique_ptr<Worker>> left_running;  // still running after a shutdown gave up
  // Workers waiting for a job, including one that is busy with the idle hook.
  std::size_t idle = 0;
  bool stopping = false;
  bool worked = false;  // a job ended since the hook last ran
  bool all_joined = true;
};

ThreadPool::ThreadPool(std::string name, std::size_t max_threads)
    : ThreadPool(std::move(name), max_threads, {}, {}) {}

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, std::function<void()> idle_hook,
                       std::chrono::milliseconds delay, std::stop_token stop)
    : state_(std::make_shared<State>(std::move(name), max_threads, std::move(idle_hook), delay,
                                     std::move(stop))) {}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(Job job) {
  State &s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.stopping) {
    lock.unlock();
    job = nullptr;  // destroyed outside the lock; its destructor may answer a request
    return false;
  }
  s.queue.push_back(std::move(job));
  // The new job is already counted here. With one idle worker, a first job gives 1 < 1 and only
  // wakes it; a second job queued before it wakes gives 1 < 2 and starts another thread, up to the
  // limit.
  if (s.idle < s.queue.size() && s.workers.size() < s.max_threads) {
    auto worker = std::make_unique<State::Worker>();
    State::Worker *self = worker.get();
    worker->thread = std::thread([state = state_, self] { state->work(self); });
    s.workers.push_back(std::move(worker));
  } else {
    s.wake.notify_one();
  }
  return true;
}

void ThreadPool::State::work(Worker *self) {
  support::StopScope scope(stop);
  std::unique_lock lock(mutex);
  auto ready = [this] { return stopping || !queue.empty(); };
  for (;;) {
    ++idle;
    // The last worker to fall idle after some work runs the hook once the
    // pool has stayed quiet for the delay.
    while (idle_hook && worked && idle == workers.size() && !ready()) {
      if (wake.wait_for(lock, idle_delay, ready)) break;
      // The wait released the mutex, so another worker may have run the hook or taken a job
      // meanwhile.
      if (!worked || idle != workers.size()) break;
      // Cleared before unlocking, so a job that ends while the hook runs sets it again and earns
      // another run.
      worked = false;
      lock.unlock();
      guarded_hook();
      lock.lock();
    }
    wake.wait(lock, ready);
    --idle;
    if (stopping) break;
    Job job = std::move(queue.front());
    queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception &e) {
      log::error("shell::runtime", "a {} job failed: {}", name, e.what());
    } catch (...) {
      log::error("shell::runtime", "a {} job failed", name);
    }
    // Destroys the job's captures while unlocked; a destructor that submits to this pool would
    // otherwise deadlock on the mutex.
    job = nullptr;
    lock.lock();
    worked = true;
  }
  self->done = true;
  ended.notify_all();
}

void ThreadPool::State::guarded_hook() {
  try {
    idle_hook();
  } catch (...) {
    log::error("shell::runtime", "the idle hook of the {} pool failed", name);
  }
}

bool ThreadPool::shutdown(Clock::time_point deadline) {
  State &s = *state_;
  std::deque<Job> dropped;
  std::vector<std::unique_ptr<State::Worker>> workers;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping) return s.all_joined;
    s.stopping = true;
    dropped.swap(s.queue);
  }
  s.wake.notify_all();
  // Outside the lock: a dropped job's destructor may hand work to another pool.
  dropped.clear();

  const auto me = std::this_thread::get_id();
  std::unique_lock lock(s.mutex);
  // A shutdown from one of the pool's own jobs does not wait for itself.
  auto others_done = [&] {
    for (const auto &w : s.workers)
      if (!w->done && w->thread.get_id() != me) return false;
    return true;
  };
  if (deadline == Clock::time_point::max())
    s.ended.wait(lock, others_done);
  else
    s.ended.wait_until(lock, deadline, others_done);
  workers.swap(s.workers);
  bool joined = true;
  // Finished workers stay in the list to be joined below. One still running is detached and its
  // record kept in left_running, because its thread will yet write to self->done. The calling
  // worker is detached too, but does not make the result false.
  for (auto &w : workers) {
    if (w->done) continue;
    if (w->thread.get_id() != me) joined = false;
    w->thread.detach();
    s.left_running.push_back(std::move(w));
  }
  s.all_joined = joined;
  lock.unlock();
  // Entries moved to left_running are null by now.
  for (auto &w : workers)
    if (w && w->thread.joinable()) w->thread.join();
  if (!joined)
    log::error("shell::runtime", "the {} pool left work running at its shutdown", s.name);
  return joined;
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->workers.size();
}

}  // namespace ostrel::shell
