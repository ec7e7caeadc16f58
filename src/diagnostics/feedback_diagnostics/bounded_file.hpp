#pragma once
// A zip archive written through a byte budget: libzip writes the archive
// through BoundedFile, whose writes fail once they would carry the file past
// the budget, and which runs the job's check on every write.

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::feedback_diagnostics {

inline constexpr std::string_view kOverBudget = "Compressed diagnostic exceeds size budget";

class BoundedFile {
 public:
  using Check = std::function<Status()>;

  BoundedFile(support::UniqueFd fd, std::uint64_t budget, Check check)
      : fd_(std::move(fd)), budget_(budget), check_(std::move(check)) {
    zip_error_init(&error_);
  }
  ~BoundedFile() { zip_error_fini(&error_); }
  BoundedFile(const BoundedFile &) = delete;
  BoundedFile &operator=(const BoundedFile &) = delete;

  // The text of the first refused write (budget or job check), else empty.
  const std::string &failure() const { return failure_; }
  std::uint64_t size() const { return size_; }
  int fd() const { return fd_.get(); }

  // libzip's source callback.
  static zip_int64_t callback(void *state, void *data, zip_uint64_t length, zip_source_cmd_t cmd);

 private:
  zip_int64_t write(const void *data, zip_uint64_t length);
  zip_int64_t refuse(std::string text, int zip_error);

  support::UniqueFd fd_;
  std::uint64_t budget_;
  Check check_;
  std::uint64_t size_ = 0;      // bytes in the file (high-water mark)
  std::uint64_t position_ = 0;  // write position
  bool written_ = false;        // the archive exists once writing began
  std::string failure_;
  zip_error_t error_;
};

// A new archive over `file` (which must outlive it), or an error.
Result<zip_t *> open_bounded_archive(BoundedFile &file);

// zip_close; on failure the archive is discarded and the file's own failure
// (or libzip's text) is given.
Status close_bounded_archive(zip_t *archive, BoundedFile &file);

}  // namespace ostrel::feedback_diagnostics
