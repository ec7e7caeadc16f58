/*
 * Gives a test body a process in which root's bypass of permission checks does not apply. With
 * effective uid 0, the trees change owner while that is still allowed, then a forked child drops
 * its rights and runs the body. The parent stays root and learns the result only from the child's
 * exit status.
 */
#include "testlib/unprivileged.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <iostream>

namespace ostrel::testlib {
namespace {

struct User {
  uid_t uid = 65534;
  gid_t gid = 65534;
};

User nobody() {
  User user;
  if (const passwd *entry = ::getpwnam("nobody")) {
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
  }
  return user;
}

// lchown changes a symbolic link itself and not its target, so files outside the tree keep their
// owner.
void hand_over(const std::filesystem::path &tree, const User &user) {
  if (::lchown(tree.c_str(), user.uid, user.gid) != 0)
    ADD_FAILURE() << "cannot hand " << tree << " to the unprivileged user";
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (::lchown(it->path().c_str(), user.uid, user.gid) != 0)
      ADD_FAILURE() << "cannot hand " << it->path() << " to the unprivileged user";
  }
  if (ec) ADD_FAILURE() << "cannot walk " << tree << ": " << ec.message();
}

// _exit skips exit handlers and static destructors, and stdio flushing with them, hence the
// flushes by hand.
[[noreturn]] void finish_child(int code) {
  std::cout.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace

void run_unprivileged(const std::vector<std::filesystem::path> &trees,
                      const std::function<void()> &body) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  const User user = nobody();
  for (const auto &tree : trees) hand_over(tree, user);
  // Text still buffered at the fork would be printed by both processes.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0) << "fork failed";
  if (child == 0) {
    // Groups must go first, since setuid gives up the right to change them. The last call has to
    // fail: success would mean root can be regained.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0 ||
        ::setuid(0) == 0) {
      std::fprintf(stderr, "cannot drop to the unprivileged user\n");
      finish_child(3);
    }
    try {
      body();
    } catch (const std::exception &e) {
      std::fprintf(stderr, "the unprivileged part threw: %s\n", e.what());
      finish_child(2);
    }
    finish_child(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid failed";
      return;
    }
  }
  // The message shows the raw wait status, so exit code 3 appears as 768.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the part run as the unprivileged user failed (its messages are above); status " << status;
}

}  // namespace ostrel::testlib
