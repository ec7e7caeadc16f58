#pragma once
// Readers of large request bodies: a body is read and parsed on a thread of
// its own, so that a large one holds up neither the main thread nor the other
// requests, and the call is then delivered on the main thread as every call
// is.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "shell/request.hpp"
#include "shell/thread_pool.hpp"
#include "support/result.hpp"

namespace ostrel::shell {

class BodyReaders {
 public:
  // Runs a task on the main thread; fails once the loop has stopped.
  using Post = std::function<Status(std::function<void()>)>;
  // Reads a body; `stopping` is set at shut-down, and a reader honours it
  // before each chunk.
  using Read = std::function<Result<Payload>(const std::atomic<bool> &stopping)>;
  using Done = std::function<void(Result<Payload>)>;

  static constexpr std::size_t kThreads = 4;

  explicit BodyReaders(Post post);
  ~BodyReaders();
  BodyReaders(const BodyReaders &) = delete;
  BodyReaders &operator=(const BodyReaders &) = delete;

  // Main thread: runs `read` on a reader thread, then `done` with its result
  // on the main thread. Both are destroyed on the main thread, so they may
  // hold what only the main thread may release (a web view's request).
  void start(Read read, Done done);

  // Main thread: asks the readers to stop, joins them, and drops the bodies
  // that never finished (their requests go unanswered: the loop is over).
  void shutdown();

 private:
  struct Job {
    Read read;
    Done done;
    std::optional<Result<Payload>> result;
  };
  // What the readers and the tasks they post share; a task that runs late
  // finds it still there.
  struct Shared {
    Post post;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    // Every job not yet done on the main thread, so that the last reference
    // to it is dropped there.
    std::set<std::shared_ptr<Job>> pending;
  };

  static void read_one(const std::shared_ptr<Shared> &shared, std::shared_ptr<Job> job);

  std::shared_ptr<Shared> shared_;
  ThreadPool pool_;
};

}  // namespace ostrel::shell
