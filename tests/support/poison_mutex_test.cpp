/*
 * Tests a mutex that becomes poisoned when an exception carries its holder out of the locked
 * scope, and a wrapper that keeps a value behind such a mutex. Poison does not block later
 * holders: they still get the lock and the value, and their guard reports the state. The tests
 * cover when poison is set, when it must not be, how moved guards behave and how threads contend.
 */
#include "support/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::support {
namespace {

// The guard is destroyed by the unwind before the handler runs, which is what poisons the state.
// The entry made before the throw stays in the map.
void fail_while_holding(Poisonable<std::map<std::string, int>> &state) {
  try {
    auto g = state.lock();
    (*g)["half"] = 1;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error &) {
  }
}

TEST(PoisonMutex, HolderLeavingByExceptionPoisonsTheNextLock) {
  Poisonable<std::map<std::string, int>> state;
  {
    auto g = state.lock();
    ASSERT_TRUE(g);
    EXPECT_FALSE(g.poisoned());
  }
  fail_while_holding(state);
  EXPECT_TRUE(state.is_poisoned());
  auto g = state.lock();
  // The guard converts to false although it does hold the lock, so a false guard must not be read
  // as a failure to lock.
  EXPECT_FALSE(g);
  EXPECT_TRUE(g.poisoned());
  // The regardless path: the guard still reaches the half-changed state.
  EXPECT_EQ(g->at("half"), 1);
  g->emplace("after", 2);
  // Without this the next lock, taken on the same thread, would wait for a guard that is still
  // held.
  g.unlock();
  // Poison stays after a normal holder until it is cleared.
  EXPECT_TRUE(state.lock().poisoned());
  state.clear_poison();
  auto clean = state.lock();
  EXPECT_TRUE(clean);
  // Clearing the poison leaves the data alone: half and after are both still there.
  EXPECT_EQ(clean->size(), 2u);
}

TEST(PoisonMutex, ExceptionsThatDoNotEscapeTheHolderLeaveItClean) {
  struct Case {
    const char *name;
    void (*run)(PoisonMutex &);
  };
  const std::vector<Case> cases = {
      {"caught_inside_the_locked_scope",
       [](PoisonMutex &m) {
         auto g = m.lock();
         try {
           throw std::runtime_error("inner");
         } catch (const std::runtime_error &) {
         }
       }},
      {"locked_in_a_destructor_during_an_unwind",
       [](PoisonMutex &m) {
         // Here an exception is already in flight when the lock is taken and when it is released.
         // It did not start under this guard, so a test for just any exception in flight would
         // poison the mutex wrongly.
         struct Cleanup {
           PoisonMutex &m;
           ~Cleanup() { auto g = m.lock(); }
         };
         try {
           Cleanup cleanup{m};
           throw std::runtime_error("unrelated");
         } catch (const std::runtime_error &) {
         }
       }},
      {"unlocked_before_the_exception",
       [](PoisonMutex &m) {
         try {
           auto g = m.lock();
           g.unlock();
           throw std::runtime_error("after unlock");
         } catch (const std::runtime_error &) {
         }
       }},
  };
  for (const auto &c : cases) {
    PoisonMutex m;
    c.run(m);
    EXPECT_FALSE(m.is_poisoned()) << c.name;
    EXPECT_TRUE(m.lock()) << c.name;
  }
}

TEST(PoisonMutex, MovedGuardUnlocksOnceAndStillPoisons) {
  PoisonMutex m;
  auto take = [&m] { return m.lock(); };
  {
    auto g = take();
    PoisonMutex::Guard other = std::move(g);
    EXPECT_FALSE(g.owns_lock());
    EXPECT_TRUE(other.owns_lock());
  }
  // A second lock would deadlock if the move had left the mutex held or unlocked it twice.
  std::thread t([&m] { auto g = m.lock(); });
  t.join();
  try {
    // The unwind destroys both guards, and the one moved to owns the lock, so the duty to poison
    // has to move with it.
    auto g = take();
    auto moved = std::move(g);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error &) {
  }
  EXPECT_TRUE(m.is_poisoned());
}

TEST(PoisonMutex, ContendingThreadsAreExcludedAndSeePoisonFromAnotherThread) {
  struct Shared {
    long counter = 0;
    int inside = 0;
    int overlaps = 0;
  };
  Poisonable<Shared> state;
  constexpr int threads = 8;
  constexpr int rounds = 20000;
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&state] {
      for (int r = 0; r < rounds; ++r) {
        auto g = state.lock();
        // The fields are plain integers guarded by the lock alone. A second thread inside would
        // make the count 2 and record an overlap; lost updates would leave the counter below 8 *
        // 20000 = 160000.
        if (++g->inside != 1) ++g->overlaps;
        ++g->counter;
        --g->inside;
      }
    });
  }
  for (auto &w : workers) w.join();
  {
    // This guard has to be gone before the failing thread starts, or that thread could not lock
    // and the join would hang.
    auto g = state.lock();
    EXPECT_EQ(g->counter, static_cast<long>(threads) * rounds);
    EXPECT_EQ(g->overlaps, 0);
  }
  std::thread failing([&state] {
    try {
      auto g = state.lock();
      throw std::runtime_error("worker failed");
    } catch (const std::runtime_error &) {
    }
  });
  failing.join();
  EXPECT_TRUE(state.lock().poisoned());
}

}  // namespace
}  // namespace ostrel::support
