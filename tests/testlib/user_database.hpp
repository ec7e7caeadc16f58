#pragma once
// A user database of the test's own for the programs it starts (through
// nss_wrapper): the current user's entry names a home directory below the
// test's temporary folder, so a program that falls back to the user database
// never reads or writes the real user's home.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::testlib {

class FakeUserDatabase {
 public:
  static constexpr const char *kLibrary = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
  static bool available();

  // Writes passwd and group files in `dir` whose entry for this user has `home`.
  FakeUserDatabase(const std::filesystem::path &dir, const std::filesystem::path &home);

  const std::filesystem::path &home() const { return home_; }
  // The environment variables that make a started program read it.
  std::vector<std::pair<std::string, std::string>> variables() const;

 private:
  std::filesystem::path passwd_, group_, home_;
};

}  // namespace ostrel::testlib
