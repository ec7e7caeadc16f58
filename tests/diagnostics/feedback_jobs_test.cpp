#include <gtest/gtest.h>

#include <stdexcept>
#include <stop_token>
#include <thread>

#include "diagnostics/feedback_diagnostics/jobs.hpp"
#include "support/stop_scope.hpp"

namespace ostrel::feedback_diagnostics {
namespace {

TEST(FeedbackJobIds, Rule) {
  const std::pair<std::string, bool> cases[] = {
      {std::string(128, 'a'), true}, {"Az09_-", true},  {std::string(129, 'a'), false},
      {"", false},                   {"a.b", false},    {"a b", false},
      {"a/b", false},                {"\xC3\xA9", false},
  };
  for (const auto &[id, valid] : cases) EXPECT_EQ(is_valid_job_id(id), valid) << id;
  EXPECT_TRUE(is_valid_account_id("acct-1"));
  EXPECT_TRUE(is_valid_account_id(std::string(200, 'x')));
  for (std::string bad : {std::string(), std::string(201, 'x'), std::string("a/b"),
                          std::string("a\\b"), std::string("a\0b", 3)})
    EXPECT_FALSE(is_valid_account_id(bad)) << bad;
}

TEST(FeedbackJobs, StartRefusesARunningIdAndFreesItOnFinish) {
  Jobs jobs;
  auto first = jobs.start("job-1");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(jobs.start("job-1").error(), "Diagnostic job already running");
  {
    JobGuard guard(jobs, "job-1");
  }
  EXPECT_EQ(jobs.size(), 0u);
  EXPECT_TRUE(jobs.start("job-1").ok());
}

TEST(FeedbackJobs, CancelSetsTheRunningJobsFlag) {
  Jobs jobs;
  auto job = jobs.start("job-1");
  ASSERT_TRUE(job.ok());
  EXPECT_TRUE(check_job(*job).ok());
  ASSERT_TRUE(jobs.cancel("job-1").ok());
  EXPECT_EQ(check_job(*job).error(), "Diagnostic collection cancelled");
}

TEST(FeedbackJobs, TheQuitCancelsARunningCollection) {
  Jobs jobs;
  auto job = jobs.start("job-1");
  ASSERT_TRUE(job.ok());
  std::stop_source quit;
  support::StopScope scope(quit.get_token());
  EXPECT_TRUE(check_job(*job).ok());
  quit.request_stop();
  EXPECT_EQ(check_job(*job).error(), "Diagnostic collection cancelled");
}

TEST(FeedbackJobs, CancelBeforeStartMarksTheIdOnce) {
  Jobs jobs;
  ASSERT_TRUE(jobs.cancel("unknown").ok());  // unknown or already finished
  EXPECT_EQ(jobs.start("unknown").error(), "Diagnostic collection cancelled");
  EXPECT_TRUE(jobs.start("unknown").ok());  // the mark is used up
}

TEST(FeedbackJobs, BusyAt255Entries) {
  Jobs jobs;
  for (std::size_t i = 0; i < kMaxJobs; ++i) ASSERT_TRUE(jobs.start("j" + std::to_string(i)).ok());
  EXPECT_EQ(jobs.start("one-more").error(), "Diagnostic collector busy");
  EXPECT_EQ(jobs.cancel("one-more").error(), "Diagnostic collector busy");
  EXPECT_TRUE(jobs.cancel("j0").ok());  // a registered job can still be cancelled
  jobs.finish("j1");
  EXPECT_TRUE(jobs.start("one-more").ok());
}

TEST(FeedbackJobs, PoisonedRegistryIsUnavailable) {
  Jobs jobs;
  try {
    auto guard = jobs.registry().lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(jobs.start("a").error(), "Diagnostic collector unavailable");
  EXPECT_EQ(jobs.cancel("a").error(), "Diagnostic collector unavailable");
}

TEST(FeedbackJobs, DeadlinePassedIsATimeOut) {
  Jobs jobs;
  auto job = jobs.start("slow", std::chrono::seconds(0));
  ASSERT_TRUE(job.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(check_job(*job).error(), "Diagnostic collection timed out");
}

}  // namespace
}  // namespace ostrel::feedback_diagnostics
