// A host killed (SIGKILL) in the middle of a reinstall, as a crash or a power
// loss would, then the next host's ensure and that host's quit: no process
// of any sidecar is left, and the installed tree is the one the registry
// recorded. The host runs under a gate on its renames (fake-rename-gate), so
// it is killed before each rename of the reinstall in turn, and at random
// moments after them.

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <random>

#include "../../app/app_harness.hpp"
#include "../packages/zip_fixture.hpp"
#include "sidecar_fixture.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "testlib/https_fixture.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/packages/set_aside.hpp"

namespace ostrel::testlib {
namespace {

namespace fs = std::filesystem;
namespace wb = workbench_sidecar_installer;
using namespace std::chrono_literals;

constexpr const char *kId = "notes";
constexpr const char *kShim = "crash-tool";

struct Package {
  std::string which;  // "old" or "new"
  std::string zip;
  std::string sha256;
};

class ReinstallCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto sidecar = read_file(workbench_test::fake_sidecar_program());
    for (const std::string which : {"old", "new"}) {
      Package p{which, pkgtest::make_zip({{"bin/sidecar", sidecar, 0100755},
                                          {"bin/tool-" + which, "#!/bin/sh\necho " + which + "\n", 0100755},
                                          {"sidecar.json", "{}", 0100644},
                                          {"which", which, 0100644}}),
                {}};
      p.sha256 = support::encode_hex(support::sha256(p.zip));
      packages_[which] = std::move(p);
    }
    server_.server().Get(R"(/(old|new)\.zip)", [this](const httplib::Request &req, httplib::Response &res) {
      res.set_content(packages_.at(req.matches[1]).zip, "application/zip");
    });
    server_.start();
  }

  std::vector<std::string> harness_args() const {
    return {"--ca-file", server_.ca_file().string(), "--resolve", server_.resolve_entry()};
  }
  static fs::path runtime_home(const TempHomes &homes) { return homes.home() / ".ostrel-server"; }

  Json auth() const { return {{"accountId", "acct-1"}, {"userToken", token_}}; }

  Json install_request(const std::string &which) const {
    const auto &p = packages_.at(which);
    Json input = {{"workbenchId", kId}, {"workbenchCode", kId}, {"version", "1.0.0"}, {"platform", "linux"},
                  {"arch", "x64"}, {"packageUrl", server_.url("/" + which + ".zip")},
                  {"packageSha256", p.sha256}, {"packageSizeBytes", p.zip.size()},
                  {"manifest",
                   {{"schemaVersion", 1}, {"entrypoint", "bin/sidecar"}, {"hostEnv", "SIDE_HOST"},
                    {"portEnv", "SIDE_PORT"}, {"healthPath", "/health"}, {"versionPath", "/version"},
                    {"startupTimeoutSeconds", 60}, {"cli", {{"source", "bin/tool-" + which}, {"shimName", kShim}}}}}};
    return {{"op", "invoke"},      {"command", "install_workbench_sidecar"},
            {"window", "main"},    {"origin", "local"},
            {"args", {{"input", input}, {"authContext", auth()}}}};
  }

  Json ensure_request() const {
    Json input = {{"workbenchId", kId}, {"workbenchCode", kId}, {"version", "1.0.0"}, {"platform", "linux"},
                  {"arch", "x64"}};
    return {{"op", "invoke"},   {"command", "ensure_workbench_sidecar"}, {"window", "main"}, {"origin", "local"},
            {"args", {{"input", input}, {"authContext", auth()}}}};
  }

  // Which package the registry's item names by its digest: "old", "new", or
  // "" when there is no item or it names neither.
  std::string recorded(const fs::path &root) const {
    auto registry = wb::read_registry(root);
    if (!registry) return "";
    for (const auto &item : registry->items) {
      if (item.workbench_id != kId || !item.package_sha256) continue;
      for (const auto &[which, p] : packages_)
        if (*item.package_sha256 == p.sha256) return which;
    }
    return "";
  }

  struct Outcome {
    bool killed = false;  // the host died at the gate
    std::size_t renames = 0;  // counted while armed
  };

  // One host (in the homes the caller set up): installs "old", then
  // reinstalls "new" with the gate armed at `kill_at` ("" for never); it ends
  // killed, or answered and quit.
  Outcome crashed_reinstall(const TempDir &control, const std::string &kill_at) {
    Outcome outcome;
    HarnessClient host(harness_args(),
                       {(build_dir() / "tests" / "fake-rename-gate").string(), control.path().string()});
    Invoked first = HarnessClient::to_invoked(host.call(install_request("old"), 120s));
    EXPECT_TRUE(first.json.has_value()) << first.error.value_or("");
    write_file(control / "kill-at", kill_at);
    write_file(control / "armed", "");
    const auto id = host.send(install_request("new"));
    bool answered = false;
    try {
      Invoked second = HarnessClient::to_invoked(host.wait(id, 120s));
      answered = true;
      EXPECT_TRUE(second.json.has_value()) << second.error.value_or("");
    } catch (const std::exception &) {
      // the host is gone
    }
    fs::remove(control / "armed");
    // The kill after the last rename may come after the answer, too.
    constexpr int kKilled = 128 + SIGKILL;
    if (answered) {
      const int status = host.shutdown(60s);
      EXPECT_TRUE(status == 0 || (status == kKilled && !kill_at.empty())) << status;
      outcome.killed = status == kKilled;
    } else {
      auto status = host.wait_exit(60s);
      EXPECT_EQ(status, kKilled);
      outcome.killed = true;
    }
    if (fs::exists(control / "renames")) {
      std::istringstream lines(read_file(control / "renames"));
      for (std::string line; std::getline(lines, line);) ++outcome.renames;
    }
    return outcome;
  }

  // The next host ensures the Workbench (or installs "new" again) and quits:
  // nothing of any sidecar is left, and the tree is the package the crashed
  // host had recorded (or the one installed).
  void expect_recovered(const TempHomes &homes, bool by_install = false) {
    const auto root = runtime_home(homes);
    const std::string was_recorded = by_install ? "new" : recorded(root);
    ASSERT_FALSE(was_recorded.empty()) << "the first install is recorded";
    {
      HarnessClient next(harness_args());
      Invoked ensured =
          HarnessClient::to_invoked(next.call(by_install ? install_request("new") : ensure_request(), 120s));
      ASSERT_TRUE(ensured.json.has_value()) << ensured.error.value_or("");
      expect_tree(root, was_recorded);
      EXPECT_EQ(workbench_test::processes_with_token(token_).size(), 1u) << "one sidecar runs";
      EXPECT_EQ(next.shutdown(60s), 0);
    }
    expect_tree(root, was_recorded);
    EXPECT_EQ(workbench_test::processes_with_token(token_), std::vector<pid_t>{})
        << "sidecar processes outlived the host";
  }

  void expect_tree(const fs::path &root, const std::string &which) {
    const auto dir = wb::installed_package_dir(root, kId, "1.0.0");
    EXPECT_EQ(read_file(dir / "which"), which) << "the installed copy is not the recorded one";
    auto registry = wb::read_registry(root);
    ASSERT_TRUE(registry.ok()) << registry.error();
    ASSERT_EQ(registry->items.size(), 1u);
    const auto &item = registry->items[0];
    EXPECT_EQ(item.package_dir, dir.string());
    ASSERT_TRUE(item.managed_cli.has_value());
    EXPECT_EQ(item.managed_cli->source, "bin/tool-" + which);
    std::error_code error;
    EXPECT_EQ(fs::canonical(root / "bin" / kShim, error), fs::canonical(dir / ("bin/tool-" + which)))
        << "the shim does not lead into the installed copy";
    EXPECT_TRUE(fs::exists(root / "bin" / (std::string(".") + kShim + ".veltan-managed-cli.json")));
    if (!fs::exists(root / "workbenches" / "staging")) return;
    for (const auto &entry : fs::directory_iterator(root / "workbenches" / "staging"))
      EXPECT_FALSE(wb::is_set_aside_name(entry.path().filename().string())) << entry.path();
  }

  // The renames of an uninterrupted reinstall.
  std::size_t renames_of_a_reinstall() {
    workbench_test::KillTokenHolders cleanup{token_};
    TempHomes homes;
    TempDir control;
    auto outcome = crashed_reinstall(control, "");
    EXPECT_FALSE(outcome.killed);
    expect_recovered(homes);
    return outcome.renames;
  }

  void trial(const std::string &kill_at, bool recovered_by_install = false) {
    SCOPED_TRACE("killed at rename " + kill_at);
    workbench_test::KillTokenHolders cleanup{token_};
    TempHomes homes;
    TempDir control;
    crashed_reinstall(control, kill_at);
    expect_recovered(homes, recovered_by_install);
  }

  void random_trials(int count) {
    const auto renames = static_cast<int>(renames_of_a_reinstall());
    ASSERT_GE(renames, 5);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> at(1, renames);
    std::uniform_int_distribution<int> micros(0, 20000);
    for (int i = 0; i < count && !HasFatalFailure(); ++i) trial(std::to_string(at(random)) + "+" + std::to_string(micros(random)));
  }

  HttpsFixture server_{"pkg.veltan-packages.example"};
  std::map<std::string, Package> packages_;
  const std::string token_ = "crash-" + support::encode_hex(support::random_bytes(8).value());
};

TEST_F(ReinstallCrash, KilledBeforeEachRename) {
  const auto renames = renames_of_a_reinstall();
  ASSERT_GE(renames, 5u);
  RecordProperty("renames", static_cast<int>(renames));
  for (std::size_t k = 1; k <= renames && !HasFatalFailure(); ++k) trial(std::to_string(k));
}

// The next host installs again instead of ensuring: the same recovery runs
// first, and nothing of the killed host's sidecars is left either.
TEST_F(ReinstallCrash, KilledBeforeEachRenameThenInstalledAgain) {
  const auto renames = renames_of_a_reinstall();
  ASSERT_GE(renames, 5u);
  for (std::size_t k = 1; k <= renames && !HasFatalFailure(); ++k) trial(std::to_string(k), true);
}

// Sixty kills at random moments after a random rename, in parts that each
// fit a test's time.
TEST_F(ReinstallCrash, KilledAtRandomMomentsPart1) { random_trials(20); }
TEST_F(ReinstallCrash, KilledAtRandomMomentsPart2) { random_trials(20); }
TEST_F(ReinstallCrash, KilledAtRandomMomentsPart3) { random_trials(20); }

}  // namespace
}  // namespace ostrel::testlib
