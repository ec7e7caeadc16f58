// Large bodies are read off the main thread: the main thread keeps serving
// while one is read, the call follows on the main thread, and whatever the
// reading held is let go there.

#include "shell/body_readers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "shell/headless/main_queue.hpp"

namespace ostrel::shell {
namespace {

using namespace std::chrono_literals;

// A main thread of the test's own.
class MainThread {
 public:
  MainThread() {
    std::promise<std::thread::id> id;
    auto started = id.get_future();
    thread_ = std::thread([&] { queue_.run([&] { id.set_value(std::this_thread::get_id()); }); });
    id_ = started.get();
  }
  ~MainThread() {
    queue_.stop(0);
    thread_.join();
  }
  BodyReaders::Post post() {
    return [this](std::function<void()> task) -> Status {
      if (!queue_.push(std::move(task))) return fail("stopped");
      return ok();
    };
  }
  // Runs fn there and waits for it.
  template <class F>
  void run(F fn) {
    std::promise<void> done;
    ASSERT_TRUE(queue_.push([&] {
      fn();
      done.set_value();
    }));
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  }
  std::thread::id id() const { return id_; }

 private:
  headless::MainQueue queue_;
  std::thread thread_;
  std::thread::id id_;
};

// A gate the test opens; a reader waits at it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool open = false;

  void arrive_and_wait(const std::atomic<bool> &stopping) {
    std::unique_lock lock(mutex);
    reached = true;
    changed.notify_all();
    // Polls the stop flag as a reader does between chunks.
    while (!open && !stopping) changed.wait_for(lock, 5ms);
  }
  bool wait_reached() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return reached; });
  }
  void let_through() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Records the thread its last holder let it go on.
struct Probe {
  explicit Probe(std::promise<std::thread::id> &released) : released(released) {}
  Probe(const Probe &) = delete;
  ~Probe() { released.set_value(std::this_thread::get_id()); }
  std::promise<std::thread::id> &released;
};

TEST(BodyReaders, TheMainThreadServesWhileABodyIsRead) {
  MainThread main;
  BodyReaders readers(main.post());
  Gate gate;
  std::promise<std::thread::id> released;
  std::promise<std::pair<std::thread::id, Json>> delivered;
  auto probe = std::make_shared<Probe>(released);
  main.run([&] {
    readers.start(
        [&gate, probe](const std::atomic<bool> &stopping) -> Result<Payload> {
          gate.arrive_and_wait(stopping);
          return Payload(Json{{"n", 1}});
        },
        [&delivered, probe](Result<Payload> payload) {
          delivered.set_value({std::this_thread::get_id(), std::get<Json>(*payload)});
        });
  });
  probe.reset();
  ASSERT_TRUE(gate.wait_reached());
  // The reader is held at the gate, mid-body: the main thread still serves.
  for (int i = 0; i < 50; ++i) {
    bool ran = false;
    main.run([&] { ran = true; });
    ASSERT_TRUE(ran);
  }
  auto delivery = delivered.get_future();
  EXPECT_EQ(delivery.wait_for(0s), std::future_status::timeout) << "delivered before the body was read";
  gate.let_through();
  ASSERT_EQ(delivery.wait_for(30s), std::future_status::ready);
  auto [where, payload] = delivery.get();
  EXPECT_EQ(where, main.id());
  EXPECT_EQ(payload, (Json{{"n", 1}}));
  auto let_go = released.get_future();
  ASSERT_EQ(let_go.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(let_go.get(), main.id()) << "what the reading held was let go off the main thread";
}

// At shut-down a reader mid-body is told to stop; its call is not delivered
// and what it held is let go on the thread that shut the readers down.
TEST(BodyReaders, ShutdownStopsAReaderMidBody) {
  MainThread main;
  auto readers = std::make_unique<BodyReaders>(main.post());
  Gate gate;
  std::promise<std::thread::id> released;
  std::atomic<bool> delivered{false};
  std::atomic<bool> saw_stop{false};
  auto probe = std::make_shared<Probe>(released);
  main.run([&] {
    readers->start(
        [&gate, &saw_stop, probe](const std::atomic<bool> &stopping) -> Result<Payload> {
          gate.arrive_and_wait(stopping);
          saw_stop = stopping.load();
          return fail("the host is shutting down");
        },
        [&delivered, probe](Result<Payload>) { delivered = true; });
  });
  probe.reset();
  ASSERT_TRUE(gate.wait_reached());
  main.run([&] { readers->shutdown(); });
  EXPECT_TRUE(saw_stop);
  auto let_go = released.get_future();
  ASSERT_EQ(let_go.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(let_go.get(), main.id());
  main.run([] {});  // a delivery posted before the shut-down would have run by now
  EXPECT_FALSE(delivered);

  // A body that comes after the shut-down is not read at all.
  bool read = false;
  main.run([&] {
    readers->start([&](const std::atomic<bool> &) -> Result<Payload> {
      read = true;
      return Payload(Json());
    }, [](Result<Payload>) {});
  });
  main.run([&] { readers.reset(); });
  EXPECT_FALSE(read);
}

}  // namespace
}  // namespace ostrel::shell
