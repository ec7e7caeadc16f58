// The runtime control files with something else in their place: each read
// and the lock answer that file's error at once, and never follow a link.

#include <gtest/gtest.h>

#include <functional>

#include "server/runtime_control_store.hpp"
#include "testlib/obstacles.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::runtime_control_store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testlib::Obstacle;

TEST(RuntimeFiles, WhatIsNoFileAnswersItsErrorAtOnce) {
  testlib::TempDir dir;
  const auto store = at_root(dir / "root");
  ASSERT_TRUE(store.ensure_layout().ok());
  struct Use {
    const char *what;
    fs::path path;
    // Deferred, because the call has to run after the obstacle has been put in place.
    std::function<std::string()> error;
  };
  const Use uses[] = {
      {"endpoint", store.endpoint_file(), [&] { return store.read_endpoint().error(); }},
      {"auth", store.auth_file(), [&] { return store.read_auth().error(); }},
      {"lock", store.lock_file(), [&] { return store.lock_with_timeout(0ms).error(); }},
  };
  for (const auto obstacle : {Obstacle::fifo, Obstacle::socket, Obstacle::directory, Obstacle::link}) {
    for (const auto &use : uses) {
      SCOPED_TRACE(std::string(use.what) + " as a " + testlib::name_of(obstacle));
      // Clears what the layout or an earlier round left at the path; remove_all also copes with a
      // directory.
      fs::remove_all(use.path);
      testlib::put_obstacle(use.path, obstacle);
      std::string error;
      // Opening a FIFO can block until the other end is opened, so the call runs under a time
      // limit and release_fifo is supplied to free it.
      EXPECT_TRUE(testlib::returns_within(
          30s, [&] { error = use.error(); }, [&] { testlib::release_fifo(use.path); }))
          << "it hung";
      EXPECT_NE(error.find(use.path.string()), std::string::npos) << error;
      // The lock file is opened for writing, which the system itself refuses for a directory. The
      // two reads can open a directory and reject it afterwards by its type. A link gives the
      // system's ELOOP text, the result of opening without following links.
      const bool directory_written = obstacle == Obstacle::directory && use.path == store.lock_file();
      const std::string why = obstacle == Obstacle::link ? "Too many levels of symbolic links"
                              : directory_written       ? "Is a directory"
                                                        : "not a regular file";
      EXPECT_NE(error.find(why), std::string::npos) << error;
      fs::remove_all(use.path);
    }
  }
}

}  // namespace
}  // namespace ostrel::runtime_control_store
