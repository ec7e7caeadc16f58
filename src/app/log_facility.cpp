/*
 * Formats log lines and writes each one to a console descriptor and to a size-bounded file.
 * Facility::open prepares the directory and file, then builds one sink for each target; install
 * routes the process-wide log through the resulting facility. From there a line passes the level
 * check in Facility::write, becomes one spdlog message, and is formatted separately by each sink.
 * The spdlog sinks are called directly, with no spdlog logger between, and each sink's own mutex
 * serialises its writes.
 */
#include "app/log_facility.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

#include "support/fs/private_files.hpp"
#include "support/utf8.hpp"

namespace ostrel::app_log {
namespace {

// The switch has no default, so a compiler can warn when a new level is not mapped. The return
// after it serves a value outside the named levels.
spdlog::level::level_enum to_spdlog(log::Level level) {
  switch (level) {
    case log::Level::Trace:
      return spdlog::level::trace;
    case log::Level::Debug:
      return spdlog::level::debug;
    case log::Level::Info:
      return spdlog::level::info;
    case log::Level::Warn:
      return spdlog::level::warn;
    case log::Level::Error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

// The way back is not one to one: critical becomes Error, and a value without a counterpart, such
// as off, becomes Info.
log::Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return log::Level::Trace;
    case spdlog::level::debug:
      return log::Level::Debug;
    case spdlog::level::warn:
      return log::Level::Warn;
    case spdlog::level::err:
    case spdlog::level::critical:
      return log::Level::Error;
    default:
      return log::Level::Info;
  }
}

// Appends to the buffer and leaves what it already holds. The fields of std::tm need offsets:
// tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 print as 2024-03-05. gmtime_r fills
// the local struct, not a shared static one, so sinks on different threads can format at the same
// time. Fractions of a second are not printed.
void append_line(spdlog::memory_buf_t &out, std::chrono::system_clock::time_point time,
                 log::Level level, std::string_view target, std::string_view message) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  fmt::format_to(std::back_inserter(out), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n",
                 utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                 utc.tm_sec, log::level_name(level), target, message);
}

// The line format; the log record carries the target as its logger name.
class LineFormatter final : public spdlog::formatter {
 public:
  // Turns the spdlog level back into the application's, so the printed level name comes from
  // log::level_name and not from spdlog's own names.
  void format(const spdlog::details::log_msg &msg, spdlog::memory_buf_t &dest) override {
    append_line(dest, msg.time, from_spdlog(msg.level),
                std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                std::string_view(msg.payload.data(), msg.payload.size()));
  }
  // spdlog requires every formatter to be clonable; this one holds no state, so a new object is an
  // equal copy.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>();
  }
};

// Repeats until every byte is written, since write may take only part of the data. On false, some
// leading bytes may already have been written.
bool write_all(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      // A signal arrived before anything was written; the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    // After 60 of 100 bytes, the next round starts at byte 60 with 40 left.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes each line to a descriptor the sink does not own (standard output).
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The descriptor must stay open as long as the sink is used; the sink does not close it.
  explicit ConsoleSink(int fd) : fd_(fd) {}

 protected:
  void sink_it_(const spdlog::details::log_msg &msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // The result is ignored on purpose of delivery: a failed console write does not stop
    // Facility::write from going on to the file sink.
    write_all(fd_, line.data(), line.size());
  }
  // Lines go straight to the descriptor with no buffer kept between calls, so nothing is left to
  // flush.
  void flush_() override {}

 private:
  int fd_;
};

// The one log file, bounded: a line that would pass the limit first empties
// the file. A single line longer than the limit is cut to fit.
class BoundedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes ownership of the descriptor. The size must be the file's present length, and the limit
  // at least 2, which Facility::open ensures.
  BoundedFileSink(int fd, std::size_t max_bytes, std::size_t size)
      : fd_(fd), max_bytes_(max_bytes), size_(size) {}
  ~BoundedFileSink() override { ::close(fd_); }

 protected:
  // base_sink calls this with its mutex held, so the size check, the truncation and the write act
  // as one step among threads that use this sink.
  void sink_it_(const spdlog::details::log_msg &msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::size_t length = line.size();
    if (length > max_bytes_) {
      // With a limit of 10 and a 15-byte line, the line feed goes to index 9 and 10 bytes are
      // written. If a three-byte character fills indexes 7 to 9, the loop steps back to its first
      // byte, the line feed goes to index 7, and 8 bytes are written.
      length = max_bytes_ - 1;
      // Cut at a character boundary and keep the line feed.
      while (length > 0 && (static_cast<unsigned char>(line[length]) & 0xC0) == 0x80) --length;
      line[length] = '\n';
      ++length;
    }
    // With a limit of 40000 and 39950 bytes in the file, an 80-byte line would reach 40030, so the
    // file is emptied and the count becomes 80. A line that lands exactly on the limit still fits.
    // The descriptor is opened with O_APPEND, so the next write starts at the new end, offset 0,
    // and leaves no gap.
    if (size_ + length > max_bytes_ && size_ > 0) {
      if (::ftruncate(fd_, 0) == 0) size_ = 0;
    }
    if (size_ + length > max_bytes_) return;  // the file could not be emptied: keep the bound
    // The count grows only after the whole line is written, as the next bound check depends on it.
    if (write_all(fd_, line.data(), length)) {
      size_ += length;
    } else {
      // A partial write leaves the size unknown; read it back.
      struct stat st {};
      if (::fstat(fd_, &st) == 0) size_ = static_cast<std::size_t>(st.st_size);
    }
  }
  void flush_() override {}

 private:
  int fd_;
  std::size_t max_bytes_;
  std::size_t size_;
};

}  // namespace

// Shares append_line with the sinks, so the text matches what they write for the same values.
std::string format_line(std::chrono::system_clock::time_point time, log::Level level,
                        std::string_view target, std::string_view message) {
  spdlog::memory_buf_t out;
  append_line(out, time, level, target, message);
  return std::string(out.data(), out.size());
}

// Keeps spdlog types out of the header. The sinks stand in the order open adds them, console
// before file, and write visits them in that order.
struct Facility::Impl {
  Settings settings;
  std::filesystem::path path;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
};

Facility::Facility(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Facility::~Facility() = default;

Result<std::shared_ptr<Facility>> Facility::open(Settings settings) {
  auto impl = std::make_unique<Impl>();
  // write calls the clock without testing it, and calling an empty std::function throws.
  if (!settings.clock) settings.clock = [] { return std::chrono::system_clock::now(); };
  // The cut of a long line computes the limit minus one, which would wrap around at 0. Two bytes
  // leave room for one byte of text and the line feed.
  if (settings.max_file_bytes < 2) settings.max_file_bytes = 2;
  // Set before any step that can fail, because the error helper below reads this path.
  impl->path = settings.directory / (settings.product_name + ".log");
  auto failed = [&](const std::string &reason) {
    return fail(fmt::format("failed to open log file {}: {}", support::lossy_path_text(impl->path),
                            reason));
  };

  // Private, like the host's other logs; the folder may be a link the user made.
  if (auto made = support::ensure_private_dir(settings.directory, support::FinalLink::follow);
      !made)
    return failed(made.error());
  // A FIFO in its place must stop start-up with this error, not hang it.
  auto file = support::open_own_file(impl->path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (!file) return failed(file.error());
  // The mode passed to the open call applies only to a file it creates; a file left from an
  // earlier run gets its permissions set through the descriptor here.
  if (auto closed = support::make_private(file->fd.get()); !closed) return failed(closed.error());
  impl->sinks.push_back(std::make_shared<ConsoleSink>(settings.console_fd));
  // Release hands the descriptor to the sink, which closes it. The length found at opening starts
  // the count, so content from earlier runs counts towards the limit.
  impl->sinks.push_back(std::make_shared<BoundedFileSink>(
      file->fd.release(), settings.max_file_bytes, static_cast<std::size_t>(file->info.st_size)));
  // Each sink needs its own formatter, since set_formatter takes ownership.
  for (auto &sink : impl->sinks) sink->set_formatter(std::make_unique<LineFormatter>());
  impl->settings = std::move(settings);
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Facility>(new Facility(std::move(impl)));
}

void Facility::write(log::Level level, std::string_view target, std::string_view message) {
  if (level < impl_->settings.max_level) return;
  // The clock is read once, so both sinks print the same time. The message only refers to the
  // caller's target and text, which is enough because each sink formats and writes before its log
  // call returns.
  spdlog::details::log_msg msg(impl_->settings.clock(), spdlog::source_loc{},
                               spdlog::string_view_t(target.data(), target.size()),
                               to_spdlog(level),
                               spdlog::string_view_t(message.data(), message.size()));
  for (auto &sink : impl_->sinks) sink->log(msg);
}

std::filesystem::path Facility::file_path() const { return impl_->path; }

Result<std::shared_ptr<Facility>> install(Settings settings) {
  auto facility = OSTREL_TRY(Facility::open(std::move(settings)));
  // The captured shared pointer keeps the facility alive for as long as the sink function exists,
  // even if the caller drops the returned one. A failed open leaves through the line above, before
  // the process-wide sink is replaced.
  log::set_sink([facility](log::Level level, std::string_view target, std::string_view message) {
    facility->write(level, target, message);
  });
  return facility;
}

}  // namespace ostrel::app_log
