#pragma once
// ostrel-harness running the application's own assembly, with its homes in a
// fresh temporary directory.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testlib/harness_client.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::testlib {

// Sets (or with nullopt unsets) one environment variable for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, std::optional<std::string> value) : name_(name) {
    if (const char *old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  const char *name_;
  std::optional<std::string> old_;
};

// HOME and the XDG directories below one temporary directory; the home
// override of the brand unset.
class TempHomes {
 public:
  TempHomes()
      : home_("HOME", (dir_ / "home").string()),
        data_("XDG_DATA_HOME", (dir_ / "data").string()),
        cache_("XDG_CACHE_HOME", (dir_ / "cache").string()),
        server_home_("OSTREL_SERVER_HOME", std::nullopt) {
    std::filesystem::create_directories(dir_ / "home");
  }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path data() const { return dir_ / "data"; }

 private:
  TempDir dir_;
  ScopedEnv home_, data_, cache_, server_home_;
};

// The harness's log file (its product name is "Ostrel Harness").
inline std::filesystem::path harness_log_file(const TempHomes &homes) {
  return homes.data() / "com.ostrel.harness" / "logs" / "Ostrel Harness.log";
}

}  // namespace ostrel::testlib
