#include "shell/body_readers.hpp"

namespace ostrel::shell {

BodyReaders::BodyReaders(Post post)
    : shared_(std::make_shared<Shared>()), pool_("ipc-body", kThreads) {
  shared_->post = std::move(post);
}

BodyReaders::~BodyReaders() { shutdown(); }

void BodyReaders::start(Read read, Done done) {
  auto job = std::make_shared<Job>(Job{std::move(read), std::move(done), std::nullopt});
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->pending.insert(job);
  }
  pool_.submit([shared = shared_, job]() mutable { read_one(shared, std::move(job)); });
}

void BodyReaders::read_one(const std::shared_ptr<Shared> &shared, std::shared_ptr<Job> job) {
  job->result = job->read(shared->stopping);
  // The reference goes with the task: once the task has run, no reference is
  // left on this thread.
  (void)shared->post([shared, job = std::move(job)]() mutable {
    {
      std::lock_guard lock(shared->mutex);
      shared->pending.erase(job);
    }
    if (!shared->stopping) job->done(std::move(*job->result));
    job = nullptr;
  });
}

void BodyReaders::shutdown() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  pool_.shutdown();
  std::set<std::shared_ptr<Job>> left;
  {
    std::lock_guard lock(shared_->mutex);
    left.swap(shared_->pending);
  }
}

}  // namespace ostrel::shell
