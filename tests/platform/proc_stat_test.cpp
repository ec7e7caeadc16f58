/*
 * Checks the parsing of a process's stat line on fixed text, then reads the running test process
 * and compares it with what the system calls report.
 */
#include "platform/proc_stat.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

namespace ostrel::platform {
namespace {

TEST(ProcStat, FieldsAfterACommandNameWithSpacesAndParentheses) {
  // The name may hold spaces and parentheses, so it ends at the last ")": here it is "a (b) c",
  // and the state is the S after it.
  const auto stat = parse_proc_stat("4242 (a (b) c) S 17 4242 4242 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 "
                                    "987654 1000 10\n");
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->pid, 4242);
  EXPECT_EQ(stat->state, 'S');
  EXPECT_EQ(stat->ppid, 17);
  EXPECT_EQ(stat->pgrp, 4242);
  EXPECT_EQ(stat->start_ticks, 987654u);
  // In order: empty, too few fields, a pid that is no number, a state of two letters.
  for (const char *broken : {"", "12 (x) S 1 2", "x (y) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 5",
                             "12 (x) SS 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 5"})
    EXPECT_FALSE(parse_proc_stat(broken).has_value()) << broken;
}

TEST(ProcStat, ThisProcessAndThisBoot) {
  const auto self = read_proc_stat(::getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_EQ(self->ppid, ::getppid());
  EXPECT_EQ(self->pgrp, ::getpgrp());
  EXPECT_EQ(read_proc_stat(::getpid())->start_ticks, self->start_ticks);
  EXPECT_FALSE(read_proc_stat(0).has_value());
  const auto boot = boot_id();
  ASSERT_TRUE(boot.has_value());
  // A UUID without its hyphens has 32 hex digits.
  EXPECT_EQ(boot->size(), 32u);
  const auto pids = list_pids();
  EXPECT_NE(std::find(pids.begin(), pids.end(), ::getpid()), pids.end());
}

}  // namespace
}  // namespace ostrel::platform
