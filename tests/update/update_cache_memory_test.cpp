// Loading the cached package verifies it by streaming the file: the peak
// memory of a process that loads a 256 MiB package with a prehashed
// signature stays far below the package's size.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "minisign_keys.hpp"
#include "platform/process.hpp"
#include "testlib/testlib.hpp"
#include "update/desktop_update_cache.hpp"

namespace ostrel::desktop_update_cache {
namespace {

TEST(UpdateCacheMemory, LoadingAPrehashedPackageHoldsOnlyAReadBuffer) {
  constexpr std::size_t kPackage = 256u << 20;
  // The program itself (AddressSanitizer's own heap included) and a few read buffers: far below
  // the package, which the old load held whole.
  constexpr long kLimitKib = 64 << 10;
  testlib::TempDir tmp;
  testing_minisign::TestKey key;
  {
    std::string package(kPackage, '\0');
    for (std::size_t i = 0; i < package.size(); i += 4096) package[i] = static_cast<char>(i >> 12);
    ArtifactIdentity id{"2.0.0",
                        "linux-x86_64",
                        "linux",
                        "x86_64",
                        key.signature_b64(package),
                        key.public_key_b64()};
    ASSERT_TRUE(UpdateCache(tmp / "cache").store(id, package).ok());
  }
  platform::SpawnOptions o;
  o.program = testlib::build_dir() / "tests" / "fake-update-swap";
  o.args = {"load-cache", (tmp / "cache").string()};
  o.stdout_mode = platform::Stdio::pipe;
  o.kill_on_drop = true;
  auto child = platform::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  auto out = child->take_stdout();
  std::string said;
  char chunk[256];
  for (ssize_t n; (n = ::read(out.get(), chunk, sizeof chunk)) > 0;)
    said.append(chunk, static_cast<std::size_t>(n));
  auto status = child->wait();
  ASSERT_TRUE(status.ok() && status->success()) << said;
  unsigned long long size = 0;
  long peak_kib = -1;
  ASSERT_EQ(std::sscanf(said.c_str(), "verified %llu peak %ld", &size, &peak_kib), 2) << said;
  EXPECT_EQ(size, kPackage);
  EXPECT_GT(peak_kib, 0);
  EXPECT_LT(peak_kib, kLimitKib) << "peak resident KiB while verifying 256 MiB";
}

}  // namespace
}  // namespace ostrel::desktop_update_cache
