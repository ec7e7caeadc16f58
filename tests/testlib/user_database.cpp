#include "testlib/user_database.hpp"

#include <unistd.h>

#include <cstdlib>

#include "testlib/testlib.hpp"

namespace ostrel::testlib {

bool FakeUserDatabase::available() { return std::filesystem::exists(kLibrary); }

FakeUserDatabase::FakeUserDatabase(const std::filesystem::path &dir,
                                   const std::filesystem::path &home)
    : passwd_(dir / "passwd"), group_(dir / "group"), home_(home) {
  std::filesystem::create_directories(dir);
  std::filesystem::create_directories(home);
  const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
  write_file(passwd_,
             "ostrel-test:x:" + uid + ":" + gid + ":Ostrel test:" + home.string() + ":/bin/sh\n");
  write_file(group_, "ostrel-test:x:" + gid + ":\n");
}

std::vector<std::pair<std::string, std::string>> FakeUserDatabase::variables() const {
  // A sanitizer build must not insist on coming first among preloaded libraries.
  std::string asan = "verify_asan_link_order=0";
  if (const char *options = std::getenv("ASAN_OPTIONS"); options && *options)
    asan = std::string(options) + ":" + asan;
  // Nor may the wrapper reload libc with RTLD_DEEPBIND (a host name lookup
  // does), which the sanitizer runtime refuses.
  return {{"LD_PRELOAD", kLibrary},
          {"NSS_WRAPPER_DISABLE_DEEPBIND", "1"},
          {"NSS_WRAPPER_PASSWD", passwd_.string()},
          {"NSS_WRAPPER_GROUP", group_.string()},
          {"ASAN_OPTIONS", asan}};
}

}  // namespace ostrel::testlib
