/*
 * Gives libzip a file descriptor to write an archive to, with a job check and a size limit in
 * front of each write. open_bounded_archive registers the callback with a BoundedFile as its
 * state, libzip then drives begin, write, seek and commit through it, and close_bounded_archive
 * turns the outcome into a Status. A refusal is kept twice: as text for the caller and as a zip
 * error that libzip fetches with ZIP_SOURCE_ERROR.
 */
#include "diagnostics/feedback_diagnostics/bounded_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::feedback_diagnostics {

// The first text is kept, because later failures may only follow from it; the zip error is
// replaced each time. The -1 is what libzip reads as failure.
zip_int64_t BoundedFile::refuse(std::string text, int zip_error) {
  if (failure_.empty()) failure_ = std::move(text);
  zip_error_set(&error_, zip_error, 0);
  return -1;
}

zip_int64_t BoundedFile::write(const void *data, zip_uint64_t length) {
  if (auto checked = check_ ? check_() : ok(); !checked.ok())
    return refuse(checked.error(), ZIP_ER_CANCELLED);
  // The limit is on where the write ends, not on bytes written in total, so going back to
  // overwrite a header costs nothing. With a budget of 100 and position 90, 10 bytes pass and 11
  // are refused.
  if (position_ + length > budget_) return refuse(std::string(kOverBudget), ZIP_ER_WRITE);
  const char *bytes = static_cast<const char *>(data);
  zip_uint64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd_.get(), bytes + done, length - done,
                               static_cast<off_t>(position_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(std::strerror(errno), ZIP_ER_WRITE);
    }
    done += static_cast<zip_uint64_t>(n);
  }
  position_ += length;
  if (position_ > size_) size_ = position_;
  return static_cast<zip_int64_t>(length);
}

zip_int64_t BoundedFile::callback(void *state, void *data, zip_uint64_t length,
                                  zip_source_cmd_t cmd) {
  auto &self = *static_cast<BoundedFile *>(state);
  switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT: {
      // The archive is always new: libzip then starts an empty one.
      if (!self.written_) {
        zip_error_set(&self.error_, ZIP_ER_READ, ENOENT);
        return -1;
      }
      auto *st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self.error_);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = self.size_;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&self.error_, data, length);
    case ZIP_SOURCE_BEGIN_WRITE:
      self.written_ = true;
      self.position_ = 0;
      self.size_ = 0;
      if (::ftruncate(self.fd_.get(), 0) != 0) return self.refuse(std::strerror(errno), ZIP_ER_WRITE);
      return 0;
    case ZIP_SOURCE_WRITE:
      return self.write(data, length);
    case ZIP_SOURCE_SEEK_WRITE: {
      const zip_int64_t offset =
          zip_source_seek_compute_offset(self.position_, self.size_, data, length, &self.error_);
      if (offset < 0) return -1;
      self.position_ = static_cast<std::uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(self.position_);
    case ZIP_SOURCE_COMMIT_WRITE:
      // EINVAL means that the descriptor does not support syncing, which is no write failure.
      if (::fsync(self.fd_.get()) != 0 && errno != EINVAL)
        return self.refuse(std::strerror(errno), ZIP_ER_WRITE);
      return 0;
    // Nothing is released here: the BoundedFile belongs to the caller and still serves its size
    // and descriptor after libzip is done.
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
      return 0;
    default:
      zip_error_set(&self.error_, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

Result<zip_t *> open_bounded_archive(BoundedFile &file) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_function_create(&BoundedFile::callback, &file, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_t *archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    // The archive takes over the source only when opening succeeds, so after a failure it must be
    // freed here.
    zip_source_free(source);
    return fail(text);
  }
  zip_error_fini(&error);
  return archive;
}

Status close_bounded_archive(zip_t *archive, BoundedFile &file) {
  if (zip_close(archive) == 0) return ok();
  // A failed zip_close leaves the archive allocated. The text is copied before zip_discard, which
  // frees the archive that zip_strerror's text belongs to.
  std::string text = file.failure().empty() ? zip_strerror(archive) : file.failure();
  zip_discard(archive);
  return fail(text);
}

}  // namespace ostrel::feedback_diagnostics
