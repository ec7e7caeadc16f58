/*
 * Keeps one locked map from job id to a shared cancel flag, so that one thread can stop a
 * collection running on another. start adds a running entry and hands its flag to the caller,
 * cancel sets that flag, and check_job reads it between steps along with the deadline. A cancel
 * that comes before its start leaves a non-running entry, which makes that start fail once. Each
 * successful start needs a finish, because running entries do not expire and count towards
 * kMaxJobs.
 */
#include "diagnostics/feedback_diagnostics/jobs.hpp"

#include "support/stop_scope.hpp"

namespace ostrel::feedback_diagnostics {
namespace {

// Cancel marks of jobs that never started are dropped after this long, so
// that they cannot fill the registry for the life of the process.
template <class Map>
void drop_expired_marks(Map &entries, Jobs::Clock::time_point now) {
  for (auto it = entries.begin(); it != entries.end();) {
    if (!it->second.running && now - it->second.started > kJobDeadline)
      it = entries.erase(it);
    else
      ++it;
  }
}

}  // namespace

bool is_valid_job_id(std::string_view job_id) {
  if (job_id.empty() || job_id.size() > 128) return false;
  for (char c : job_id) {
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

bool is_valid_account_id(std::string_view account_id) {
  if (account_id.empty() || account_id.size() > 200) return false;
  // The explicit length 3 keeps the leading NUL in the set; without it the view would end there
  // and match nothing.
  return account_id.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos;
}

Status check_job(const JobContext &job) {
  // The application's quit cancels a collection too.
  if ((job.cancel && job.cancel->load()) || support::stop_requested())
    return fail(std::string(kCancelled));
  // Cancellation is tested first, so a job both cancelled and late reports kCancelled. The default
  // deadline, time_point::max(), is never passed.
  if (std::chrono::steady_clock::now() > job.deadline) return fail(std::string(kTimedOut));
  return ok();
}

Jobs &Jobs::instance() {
  static Jobs jobs;
  return jobs;
}

Result<JobContext> Jobs::start(const std::string &job_id, std::chrono::seconds deadline) {
  auto entries = entries_.lock();
  if (!entries) return fail(std::string(kUnavailable));
  const auto now = Clock::now();
  drop_expired_marks(*entries, now);
  // Looked up before the size check, so a waiting mark is used up even when the registry is full.
  if (auto it = entries->find(job_id); it != entries->end()) {
    if (it->second.running) return fail(std::string(kAlreadyRunning));
    entries->erase(it);
    return fail(std::string(kCancelled));
  }
  if (entries->size() >= kMaxJobs) return fail(std::string(kBusy));
  JobContext job;
  job.deadline = now + deadline;
  // Entry and context hold the same atomic through a shared_ptr, so the flag outlives the entry if
  // that is erased first.
  entries->emplace(job_id, JobEntry{true, job.cancel, now});
  return job;
}

Status Jobs::cancel(const std::string &job_id) {
  auto entries = entries_.lock();
  if (!entries) return fail(std::string(kUnavailable));
  const auto now = Clock::now();
  drop_expired_marks(*entries, now);
  if (auto it = entries->find(job_id); it != entries->end()) {
    // Cancelling twice is harmless: the flag stays true, and a mark keeps its first start time.
    it->second.cancel->store(true);
    return ok();
  }
  if (entries->size() >= kMaxJobs) return fail(std::string(kBusy));
  entries->emplace(job_id, JobEntry{false, std::make_shared<std::atomic<bool>>(true), now});
  return ok();
}

void Jobs::finish(const std::string &job_id) {
  auto entries = entries_.lock();
  // Removal goes ahead even when poisoned: a finished job must not stay "running".
  auto it = entries->find(job_id);
  // A cancel mark under this id is left alone, so it can still refuse the start it was meant for.
  if (it != entries->end() && it->second.running) entries->erase(it);
}

std::size_t Jobs::size() {
  auto entries = entries_.lock();
  return entries->size();
}

}  // namespace ostrel::feedback_diagnostics
