/*
 * Tests the install worker with a fake host that writes down each step and can be told to fail at
 * one. The fixture places an offer in the updater by hand and stores a signed package in a
 * temporary cache, so no network is involved. The worker takes the offer, verifies the package,
 * checks the install tree, waits for the lifecycle lock, and then stops services, swaps and
 * restarts. The tests compare the recorded steps, the error text and the updater's flags,
 * including what happens while the lock is held elsewhere or poisoned.
 */
#include "update/update_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>

#include "shell/runtime.hpp"
#include "testlib/unprivileged.hpp"
#include "update/install_marker.hpp"
#include "update/install_swap.hpp"
#include "update_fixture.hpp"

namespace ostrel::desktop_updater {
namespace {
using namespace std::chrono_literals;
using testing_minisign::TestKey;

// Records every call in order; each step fails when told to.
class FakeHost : public InstallHost {
 public:
  // Forwards to the host, so that stop and recover land in the same list as the host's own steps
  // and their order can be compared.
  struct Services : PreparedServices {
    FakeHost *host;
    explicit Services(FakeHost *h) : host(h) {}
    Status stop() override { return host->step("stop"); }
    Status recover() override { return host->step("recover"); }
  };

  std::vector<std::string> calls;
  std::map<std::string, std::string> failures;  // step -> error text
  // Must be set before an install runs, because the stop step reads the flags through it; SetUp
  // does this.
  DesktopUpdater *updater = nullptr;
  std::vector<std::pair<bool, bool>> flags_at_stop;  // (installing, services_stopping)
  std::string installed;

  Result<std::unique_ptr<PreparedServices>> prepare_services() override {
    // On failure this returns early with the error, so the worker gets no services object and has
    // nothing to recover.
    OSTREL_TRY(step("prepare"));
    return std::unique_ptr<PreparedServices>(std::make_unique<Services>(this));
  }
  Status set_main_window_visible(bool visible) override { return step(visible ? "show" : "hide"); }
  Status stop_all_workbench_sidecars() override { return step("sidecars"); }
  Status check_install_tree() override {
    OSTREL_TRY(step("tree"));
    // The step is recorded even when tree_check then refuses, so a refused tree still shows up as
    // "tree" in the calls.
    return tree_check ? tree_check() : ok();
  }
  std::function<Status()> tree_check;  // the real check of a tree, when set
  Status install_package(const desktop_update_cache::CachedPackage &package) override {
    installed.assign(package.size, '\0');
    // Reads through the open file handed over by the worker, not through a path. A short read or
    // an error leaves "unreadable", which can't equal the expected package.
    if (::pread(package.file.get(), installed.data(), installed.size(), 0) !=
        static_cast<ssize_t>(installed.size()))
      installed = "unreadable";
    return step("install");
  }
  Status restart() override { return step("restart"); }

  // Records the name before it looks for a failure, so a failing step is the last one listed
  // before recovery begins. The flags are sampled at "stop", the point where services go down on
  // purpose.
  Status step(const std::string &name) {
    calls.push_back(name);
    if (name == "stop")
      flags_at_stop.emplace_back(updater->installing.load(), updater->services_stopping.load());
    auto it = failures.find(name);
    if (it != failures.end()) return fail(it->second);
    return ok();
  }
};

class InstallTest : public ::testing::Test {
 protected:
  // Puts the offer in place without a check. The signature covers package_, so the package stored
  // by download() verifies against it.
  void SetUp() override {
    host_.updater = &updater_;
    auto offer = std::make_shared<PendingUpdate>();
    offer->version = "2.0.0";
    offer->identity = {"2.0.0",
                       "macos-aarch64",
                       "macos",
                       "aarch64",
                       key_.signature_b64(package_),
                       key_.public_key_b64()};
    *updater_.pending.lock() = offer;
    identity_ = offer->identity;
  }
  void download() {
    ASSERT_TRUE(desktop_update_cache::UpdateCache(cache_dir()).store(identity_, package_).ok());
  }
  std::filesystem::path cache_dir() const { return tmp_.path() / "cache"; }
  // Returns only when the worker has finished. A test that holds lifecycle_ must therefore call
  // this from another thread, or it would wait for itself.
  Result<shell::Answer> install() {
    return shell::run_inline(install_worker(updater_, cache_dir(), host_, lifecycle_));
  }
  // The state each failed install has to leave behind: with the flags clear and the offer still
  // there, the user can try again.
  void expect_flags_clear_and_offer_back() {
    EXPECT_FALSE(updater_.busy.load());
    EXPECT_FALSE(updater_.installing.load());
    EXPECT_FALSE(updater_.services_stopping.load());
    EXPECT_TRUE(*updater_.pending.lock());
  }

  TestKey key_;
  testlib::TempDir tmp_;
  DesktopUpdater updater_;
  FakeHost host_;
  shell::AsyncMutex lifecycle_;
  desktop_update_cache::ArtifactIdentity identity_;
  const std::string package_ = "new install tree";
};

TEST_F(InstallTest, SuccessStopsThenSwapsThenRestartsWithFlagsSet) {
  download();
  auto answer = install();
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The restart is on its way: the command answers nothing.
  EXPECT_TRUE(answer->withheld);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"tree", "prepare", "hide", "stop", "sidecars",
                                                   "install", "restart"}));
  EXPECT_EQ(host_.flags_at_stop, (std::vector<std::pair<bool, bool>>{{true, true}}));
  EXPECT_EQ(host_.installed, package_);
  // After success the flags stay set, so nothing else can start in the time left before the
  // restart.
  EXPECT_TRUE(updater_.busy.load());
  EXPECT_TRUE(updater_.installing.load());
  EXPECT_TRUE(updater_.services_stopping.load());
}

TEST_F(InstallTest, FailuresRecoverInOrderAndJoinTheirTexts) {
  struct Case {
    std::map<std::string, std::string> failures;
    std::vector<std::string> calls;
    std::string error;
  };
  // Recovery starts with the hide step. A failure in tree or prepare comes before anything has
  // changed and ends there, while a failure from hide onwards restarts the services and shows the
  // window again, even if hiding was what failed.
  const std::vector<std::string> full_recovery = {"recover", "show"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Texts from a failed recovery are appended after "; ", and a failed recover does not keep show
  // from running. The stop error repeats its name because the worker adds that prefix to the
  // host's text, which this case sets to the same word. For a failed restart the host's text is
  // replaced by update_restart_failed.
  const Case cases[] = {
      // Not an install tree: refused before anything is touched.
      {{{"tree", "update_install_unsupported: /usr/local/bin holds no install marker"}},
       {"tree"},
       "update_install_unsupported: /usr/local/bin holds no install marker"},
      {{{"prepare", "update_server_busy"}}, {"tree", "prepare"}, "update_server_busy"},
      {{{"hide", "update_window_hide_failed"}},
       with({"tree", "prepare", "hide"}, full_recovery),
       "update_window_hide_failed"},
      {{{"stop", "update_server_stop_failed"}},
       with({"tree", "prepare", "hide", "stop"}, full_recovery),
       "update_server_stop_failed: update_server_stop_failed"},
      {{{"stop", "update_server_stop_failed"},
        {"recover", "update_server_recovery_failed"},
        {"show", "update_window_restore_failed"}},
       with({"tree", "prepare", "hide", "stop"}, full_recovery),
       "update_server_stop_failed: update_server_stop_failed; update_server_recovery_failed; "
       "update_window_restore_failed"},
      {{{"sidecars", "sidecar stop failed"}},
       with({"tree", "prepare", "hide", "stop", "sidecars"}, full_recovery),
       "sidecar stop failed"},
      {{{"install", "update_install_failed"}, {"show", "update_window_restore_failed"}},
       with({"tree", "prepare", "hide", "stop", "sidecars", "install"}, full_recovery),
       "update_install_failed; update_window_restore_failed"},
      // The loop has stopped: no restart is coming, so the install must not pass for done.
      {{{"restart", "the event loop has stopped"}},
       with({"tree", "prepare", "hide", "stop", "sidecars", "install", "restart"}, full_recovery),
       "update_restart_failed"},
  };
  // One download serves all the cases, since a failed install keeps both the offer and the cached
  // package.
  download();
  for (const auto &c : cases) {
    host_.calls.clear();
    host_.failures = c.failures;
    auto status = install();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
    EXPECT_EQ(host_.calls, c.calls) << c.error;
    expect_flags_clear_and_offer_back();
  }
}

// A packaged install in a folder this user cannot write: refused before any
// service is touched, with the reason in the error; once the folder may be
// written the same install goes ahead, and the check leaves nothing behind.
TEST_F(InstallTest, AnInstallTheUserCannotWriteBesideIsRefusedBeforeAnyStop) {
  namespace fs = std::filesystem;
  download();
  const fs::path opt = tmp_ / "opt";
  const fs::path tree = opt / "ostrel";
  fs::create_directories(tree);
  testlib::write_file(tree / std::string(kInstallMarkerName),
                      install_marker_text({"com.test.app", "1.0.0"}));
  host_.tree_check = [tree] { return check_install_target(tree, "com.test.app"); };
  auto beside = [&] {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(opt)) names.push_back(entry.path().filename());
    return names;
  };
  // Root ignores the permission bits of a folder, so the refusal can only be seen as an ordinary
  // user.
  testlib::run_unprivileged({tmp_.path()}, [&] {
    // Creating a folder beside the tree needs write permission on its parent, opt, and not on the
    // tree itself.
    ASSERT_EQ(::chmod(opt.c_str(), 0555), 0);
    auto refused = install();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "update_install_unsupported: an update of " + tree.string() +
                                   " needs a folder beside it, which cannot be created in " +
                                   opt.string() + ": Permission denied");
    EXPECT_EQ(host_.calls, (std::vector<std::string>{"tree"}));
    expect_flags_clear_and_offer_back();

    ASSERT_EQ(::chmod(opt.c_str(), 0755), 0);
    host_.calls.clear();
    auto installed = install();
    EXPECT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(host_.calls.front(), "tree");
    EXPECT_EQ(host_.calls.back(), "restart");
    // The check tries the parent by creating a folder there, and that folder has to be gone again
    // afterwards.
    EXPECT_EQ(beside(), (std::vector<std::string>{"ostrel"}));
  });
}

TEST_F(InstallTest, RefusalsTouchNoService) {
  // Not downloaded: the offer stays.
  auto status = install();
  EXPECT_EQ(status.error(), "update_not_downloaded");
  expect_flags_clear_and_offer_back();

  // A cached package that no longer verifies.
  download();
  // One added byte is enough: the cache is verified again at install time, not just when the
  // package was stored.
  testlib::write_file(cache_dir() / "package", package_ + "!");
  EXPECT_EQ(install().error(), "update_signature_verification_failed");
  expect_flags_clear_and_offer_back();

  updater_.busy = true;
  EXPECT_EQ(install().error(), "update_busy");
  updater_.busy = false;

  // Calls the worker directly, because install() always passes a usable cache path.
  EXPECT_EQ(shell::run_inline(
                install_worker(updater_, fail("update_cache_path_unavailable"), host_, lifecycle_))
                .error(),
            "update_cache_path_unavailable");

  // Comes last, since the refusals above need the offer. The cached package is still the altered
  // one, so update_missing also shows that the offer is looked at before the package.
  updater_.pending.lock()->reset();
  EXPECT_EQ(install().error(), "update_missing");
  // Not even "tree" was recorded: each of these refusals comes before the install tree is checked.
  EXPECT_TRUE(host_.calls.empty());
}

TEST_F(InstallTest, PoisonedLifecycleLockIsServerUnavailable) {
  download();
  try {
    // The exception destroys the guard while it holds the lock, and that marks the mutex as
    // poisoned for whoever locks it next.
    auto held = lifecycle_.lock();
    throw std::runtime_error("bootstrap failed inside");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(install().error(), "update_server_unavailable");
  // The tree check runs before the lock is taken, so it is the one step recorded.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"tree"}));  // no service touched
  expect_flags_clear_and_offer_back();
}

TEST_F(InstallTest, InstallWaitsForTheLifecycleLock) {
  download();
  // Taken before the worker starts, so the install cannot get past the lock until this test lets
  // go.
  auto held = lifecycle_.lock();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    (void)install();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  // The worker claims busy before it waits, so a second command is refused meanwhile instead of
  // queueing behind it.
  EXPECT_TRUE(updater_.busy.load());
  // Has to come before the join, which would otherwise wait forever for a worker that waits for
  // this lock.
  held.unlock();
  worker.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(host_.calls.back(), "restart");
}

TEST_F(InstallTest, AnInstallWaitingForTheLifecycleLockHoldsNoPooledThread) {
  download();
  // One thread in each pool: an install that sat in a blocking thread while
  // it waited for the lock would leave none for other work.
  shell::Runtime runtime(shell::Runtime::Limits{.task_threads = 1, .blocking_threads = 1});
  auto held = lifecycle_.lock();
  std::promise<void> checked;
  auto tree_checked = checked.get_future();
  // Signals that the worker has got as far as the tree check, the last step before the lock. A
  // promise can be set only once, which is enough for a single install.
  host_.tree_check = [&checked] {
    checked.set_value();
    return ok();
  };
  std::promise<Result<shell::Answer>> answer;
  auto answered = answer.get_future();
  auto install = install_worker(updater_, cache_dir(), host_, lifecycle_);
  // The task and the promise are passed as parameters, not captured. The lambda is a temporary
  // that is gone after this statement, while the coroutine's frame keeps its own parameters.
  runtime.spawn([](shell::Task<Result<shell::Answer>> install,
                   std::promise<Result<shell::Answer>> &answer) -> shell::Task<void> {
    answer.set_value(co_await std::move(install));
  }(std::move(install), answer));
  ASSERT_EQ(tree_checked.wait_for(30s), std::future_status::ready);

  auto other = runtime.spawn_blocking([] { return 7; });
  // Waiting on a separate thread allows a time limit, so a blocked pool shows up as a failed
  // assertion after 30 seconds.
  auto ran = std::async(std::launch::async, [&other] { return other.wait(); });
  ASSERT_EQ(ran.wait_for(30s), std::future_status::ready) << "the blocking pool was held";
  EXPECT_EQ(ran.get().value(), 7);
  // Busy without installing marks the waiting phase: the command is claimed, but the install
  // itself begins only once the lock is held.
  EXPECT_TRUE(updater_.busy.load());
  EXPECT_FALSE(updater_.installing.load());  // nothing past the lock has run

  held.unlock();
  ASSERT_EQ(answered.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(answered.get().ok());
  EXPECT_EQ(host_.calls.back(), "restart");
}

}  // namespace
}  // namespace ostrel::desktop_updater
