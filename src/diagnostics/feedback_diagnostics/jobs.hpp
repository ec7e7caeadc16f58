#pragma once
// The diagnostics bundle jobs: the job-id rule, the process-wide registry of
// running jobs with their cancel flags, and the cancel/time-out check that a
// collection calls between its steps.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "support/poison_mutex.hpp"
#include "support/result.hpp"

namespace ostrel::feedback_diagnostics {

inline constexpr std::string_view kInvalidJobId = "Invalid diagnostic job ID";
inline constexpr std::string_view kInvalidAccount = "Invalid diagnostic account";
inline constexpr std::string_view kAlreadyRunning = "Diagnostic job already running";
inline constexpr std::string_view kCancelled = "Diagnostic collection cancelled";
inline constexpr std::string_view kTimedOut = "Diagnostic collection timed out";
inline constexpr std::string_view kBusy = "Diagnostic collector busy";
inline constexpr std::string_view kUnavailable = "Diagnostic collector unavailable";
inline constexpr std::string_view kWorkerFailed = "Diagnostic worker failed";

inline constexpr std::size_t kMaxJobs = 255;
inline constexpr std::chrono::seconds kJobDeadline{30};

// 1 to 128 of A-Z, a-z, 0-9, "_" and "-".
bool is_valid_job_id(std::string_view job_id);
// 1 to 200 bytes, no NUL, "/" or "\" (the account rule of the local server).
bool is_valid_account_id(std::string_view account_id);

// What a running job shares with its registry entry.
struct JobContext {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// kCancelled once the flag is set (or the run time the job runs in stops),
// kTimedOut once the deadline has passed.
Status check_job(const JobContext &job);

// A registered job: running, or a cancel mark for a job not started yet.
struct JobEntry {
  bool running = false;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::chrono::steady_clock::time_point started;
};

class Jobs {
 public:
  using Clock = std::chrono::steady_clock;

  // The process's registry, created on first use.
  static Jobs &instance();

  // Registers a running job; kAlreadyRunning, kCancelled (it was cancelled
  // before it started; the mark is used up), kBusy or kUnavailable.
  Result<JobContext> start(const std::string &job_id, std::chrono::seconds deadline = kJobDeadline);
  // Sets the job's cancel flag. A job not registered yet is marked, so that
  // its start is refused; marks expire after the job deadline.
  Status cancel(const std::string &job_id);
  // Removes the job's entry.
  void finish(const std::string &job_id);

  std::size_t size();
  // The registry's mutex, for tests of the poisoned path.
  support::Poisonable<std::map<std::string, JobEntry>> &registry() { return entries_; }

 private:
  support::Poisonable<std::map<std::string, JobEntry>> entries_;
};

// Held by a running job: removes its entry when dropped.
class JobGuard {
 public:
  JobGuard(Jobs &jobs, std::string job_id) : jobs_(&jobs), job_id_(std::move(job_id)) {}
  ~JobGuard() { jobs_->finish(job_id_); }
  JobGuard(const JobGuard &) = delete;
  JobGuard &operator=(const JobGuard &) = delete;

 private:
  Jobs *jobs_;
  std::string job_id_;
};

}  // namespace ostrel::feedback_diagnostics
