/*
 * Writes contact events as JSON lines to time-stamped files from one background thread. append
 * checks a record and offers it to a bounded channel; writer_loop takes records out, and the
 * writer formats them, changes files by day and size and deletes old ones when the loop's
 * retention deadline passes. The process's channel and thread are made at first use under one
 * mutex, and stop_writer ends them. Records that are invalid, too long or offered to a full
 * channel are dropped, and append does not tell its caller.
 */
#include "diagnostics/contacts_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>
#include <algorithm>
#include <thread>
#include <vector>

#include "product/server_homes.hpp"
#include "support/crypto.hpp"
#include "support/fs/exclusive_file.hpp"
#include "support/hex.hpp"
#include "support/fs/private_files.hpp"
#include "support/sys_error.hpp"

namespace ostrel::contacts_log {
namespace {

namespace json = support::json;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks only the 8-4-4-4-12 shape with hex digits of either case; the version and variant digits
// are not looked at.
bool is_uuid_form(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !is_hex(id[i])) return false;
  }
  return true;
}

std::int64_t unix_seconds(support::SystemTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Rounds down for times before 1970 too: second -1 gives (-1 - 86399) / 86400 = -1, where plain
// division would give day 0.
std::int64_t utc_day(std::int64_t seconds) {
  return seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
}

std::string two(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Zero padding gives the fields the fixed widths that parse_file_stamp needs to read the name
// back.
std::string file_stamp(support::SystemTime now) {
  const auto c = support::utc_civil_time(now);
  std::string year = std::to_string(c.year);
  while (year.size() < 4) year.insert(0, "0");
  return year + "-" + two(c.month) + "-" + two(c.day) + "-" + two(c.hour) + "-" + two(c.minute) +
         "-" + two(c.second);
}

template <class T>
json::Value or_null(const std::optional<T> &value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

template <class E>
json::Value text_or_null(const std::optional<E> &value) {
  return value ? json::Value(std::string(to_text(*value))) : json::Value(nullptr);
}

bool read_digits(std::string_view text, std::size_t width, unsigned &out) {
  if (text.size() != width) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

// Absent fields pass, and the limits themselves are allowed: 256 bytes of account id, 604,800,000
// ms (seven days), status codes 100 to 599.
bool validate_payload(const ContactsLogPayload &payload) {
  for (const auto *id : {&payload.request_id, &payload.contact_id, &payload.job_id})
    if (*id && !is_uuid_form(**id)) return false;
  if (payload.account_id && payload.account_id->size() > 256) return false;
  if (payload.duration_ms && *payload.duration_ms > 604'800'000) return false;
  if (payload.status_code && (*payload.status_code < 100 || *payload.status_code > 599))
    return false;
  return true;
}

// Never waits for room: a full or closed channel refuses the record at once, so a slow disk costs
// records rather than holding up callers.
bool Channel::try_send(ContactsLogPayload payload) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(payload));
  }
  ready_.notify_one();
  return true;
}

// Closing does not hide queued records: they are still handed out first. An empty result means
// either that the deadline passed or that the channel is closed and empty, so the caller has to
// ask closed().
std::optional<ContactsLogPayload> Channel::receive_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [this] { return closed_ || !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  ContactsLogPayload next = std::move(queue_.front());
  queue_.pop_front();
  // Signals that the last record was taken, not that it has been written.
  if (queue_.empty()) drained_.notify_all();
  return next;
}

bool Channel::wait_drained(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return drained_.wait_until(lock, deadline, [this] { return queue_.empty(); });
}

void Channel::discard() {
  // Declared outside the locked scope so that the dropped records are destroyed after the mutex is
  // released.
  std::deque<ContactsLogPayload> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(queue_);
  }
  ready_.notify_all();
}

void Channel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

bool Channel::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t Channel::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Keeps the first 12 bytes of the SHA-256 digest, 24 hex characters. The same account gets the
// same reference in each entry while its id stays out of the log.
std::string account_ref(std::string_view account_id) {
  const auto digest = support::sha256(account_id);
  return support::encode_hex(std::span<const std::uint8_t>(digest.data(), 12));
}

json::Value entry_object(const ContactsLogPayload &payload, support::SystemTime now) {
  json::Value out = json::Value::object();
  // Unlike the other optional fields, which are written as null, this key is left out when there
  // is no account.
  if (payload.account_id) out["accountRef"] = account_ref(*payload.account_id);
  out["contactId"] = or_null(payload.contact_id);
  out["durationMs"] = or_null(payload.duration_ms);
  out["event"] = std::string(to_text(payload.event));
  out["jobId"] = or_null(payload.job_id);
  // An absent result compares unequal to Failed, so such an entry is "info".
  out["level"] = payload.result == ResultState::Failed ? "warn" : "info";
  out["operation"] = text_or_null(payload.operation);
  out["reason"] = text_or_null(payload.reason);
  out["requestId"] = or_null(payload.request_id);
  out["result"] = text_or_null(payload.result);
  out["statusCode"] = or_null(payload.status_code);
  out["time"] = support::format_rfc3339_utc(now);
  return out;
}

// Reads the UTC time in a log file's name as Unix seconds. A trailing number is checked but not
// returned, so a name ending in "-2.log" has the same stamp as the one without "-2".
std::optional<std::int64_t> parse_file_stamp(std::string_view name) {
  constexpr std::string_view prefix = "contacts-ui-";
  constexpr std::string_view suffix = ".log";
  // The length test must come first: on a shorter name the subtraction for the suffix could wrap
  // around, and prefix and suffix could overlap.
  if (name.size() < prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix)
    return std::nullopt;
  std::string_view body = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  constexpr std::size_t widths[] = {4, 2, 2, 2, 2, 2};
  unsigned fields[6] = {};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t dash = body.find('-');
    const std::string_view field = body.substr(0, dash);
    if (!read_digits(field, widths[i], fields[i])) return std::nullopt;
    body = dash == std::string_view::npos ? std::string_view() : body.substr(dash + 1);
    if (i < 5 && dash == std::string_view::npos) return std::nullopt;
    if (i == 5 && dash != std::string_view::npos) {
      // "-n": a number of one or more digits.
      if (body.empty()) return std::nullopt;
      for (char c : body)
        if (c < '0' || c > '9') return std::nullopt;
    }
  }
  using namespace std::chrono;
  const year_month_day date{year{static_cast<int>(fields[0])}, month{fields[1]}, day{fields[2]}};
  // Calendar check included: 30 February is refused here although each of its fields has the right
  // width.
  if (!date.ok() || fields[3] > 23 || fields[4] > 59 || fields[5] > 59) return std::nullopt;
  const auto t = sys_days(date) + hours(fields[3]) + minutes(fields[4]) + seconds(fields[5]);
  return duration_cast<seconds>(t.time_since_epoch()).count();
}

Status ensure_log_dir(const std::filesystem::path &dir) {
  if (dir.has_parent_path()) {
    // lstat does not follow links, so a parent that is a symbolic link is refused. When the call
    // fails, only a parent that does not exist yet is let through.
    struct stat parent {};
    if (::lstat(dir.parent_path().c_str(), &parent) == 0 ? !S_ISDIR(parent.st_mode)
                                                          : errno != ENOENT)
      return fail("invalid log directory");
  }
  // Created private like the other folders of logs and records; a link in
  // place of the folder is refused.
  if (!support::ensure_private_dir(dir)) return fail("invalid log directory");
  return ok();
}

void Writer::close_current() {
  current_fd_.reset();
  current_path_.reset();
  current_bytes_ = 0;
}

Status Writer::open_new_file(support::SystemTime now) {
  // Closing first means that a failure below leaves no current file, so the next record tries to
  // open one again.
  close_current();
  OSTREL_TRY(ensure_log_dir(dir_));
  auto file = support::create_exclusive_numbered(
      dir_, support::dash_numbered("contacts-ui-" + file_stamp(now), ".log"), kLastFileNumber, 0600,
      O_WRONLY | O_APPEND);
  if (!file.ok()) return fail(file.error);
  current_fd_ = std::move(file.fd);
  current_path_ = file.path;
  current_stamp_ = unix_seconds(now);
  current_day_ = utc_day(current_stamp_);
  current_bytes_ = 0;
  return ok();
}

Status Writer::write_entry(const ContactsLogPayload &payload, support::SystemTime now) {
  // A record that is invalid or too long is skipped as a success; errors are kept for trouble with
  // the files.
  if (!validate_payload(payload)) return ok();
  std::string line = json::write_sorted_compact(entry_object(payload, now));
  if (line.size() > kMaxEntryBytes) return ok();
  line += '\n';
  // A new file is due when none is open, the UTC day has changed or the line would pass the size
  // limit. Testing before the write keeps a line whole in one file; a line that ends exactly at
  // the limit still fits.
  if (!current_fd_ || current_day_ != utc_day(unix_seconds(now)) ||
      current_bytes_ + line.size() > kMaxFileBytes)
    OSTREL_TRY(open_new_file(now));
  std::size_t written = 0;
  // write may take only part of the line, so the loop goes on from what was accepted. The size is
  // counted per call and stays right even if a later call fails.
  while (written < line.size()) {
    const ssize_t n = ::write(current_fd_.get(), line.data() + written, line.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(support::sys_error("failed to write contacts log", errno));
    }
    written += static_cast<std::size_t>(n);
    current_bytes_ += static_cast<std::uint64_t>(n);
  }
  return ok();
}

void Writer::prune_old_files(support::SystemTime now) {
  const std::int64_t now_s = unix_seconds(now);
  // An expired current file is closed first; otherwise the loop below would skip it as the one in
  // use.
  if (current_fd_ && now_s - current_stamp_ > kRetentionSeconds) close_current();
  if (!ensure_log_dir(dir_).ok()) return;
  std::error_code ec;
  std::vector<std::pair<std::int64_t, std::filesystem::path>> stamped;
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const auto stamp = parse_file_stamp(it->path().filename().string());
    std::error_code type_ec;
    // The link itself is examined, not its target, so links and folders with a matching name are
    // left alone.
    if (!stamp || it->symlink_status(type_ec).type() != std::filesystem::file_type::regular)
      continue;
    stamped.emplace_back(*stamp, it->path());
  }
  std::sort(stamped.begin(), stamped.end());
  for (const auto &[stamp, path] : stamped) {
    // A file exactly as old as the limit stays, as does one stamped in the future, whose age is
    // negative.
    if (now_s - stamp <= kRetentionSeconds) continue;
    if (current_path_ && *current_path_ == path) continue;
    std::filesystem::remove(path, ec);
  }
}

// The deadline is a fixed point that arriving records do not move. Once it has passed, queued
// records still go first, and pruning runs when the queue is found empty.
void writer_loop(Channel &channel, Writer writer) {
  writer.prune_old_files(std::chrono::system_clock::now());
  auto next_retention = std::chrono::steady_clock::now() + kRetentionInterval;
  for (;;) {
    auto record = channel.receive_until(next_retention);
    if (!record) {
      // Leaves only when the channel is closed and empty, so records queued before the close are
      // still written.
      if (channel.closed() && channel.size() == 0) return;
      writer.prune_old_files(std::chrono::system_clock::now());
      next_retention = std::chrono::steady_clock::now() + kRetentionInterval;
      continue;
    }
    (void)writer.write_entry(*record, std::chrono::system_clock::now());
  }
}

bool offer(Channel &channel, const ContactsLogPayload &payload) {
  return validate_payload(payload) && channel.try_send(payload);
}

namespace {

struct ProcessWriter {
  std::mutex mutex;
  std::shared_ptr<Channel> channel;
  std::thread thread;
  bool disabled = false;  // no data home: for the process's life
};

ProcessWriter &process_writer() {
  // Never destroyed: a command thread may append while statics are torn down.
  static auto *writer = new ProcessWriter();
  return *writer;
}

}  // namespace

std::shared_ptr<Channel> process_channel() {
  ProcessWriter &w = process_writer();
  std::lock_guard lock(w.mutex);
  if (w.channel || w.disabled) return w.channel;
  auto home = veltan_server::data_home();
  if (!home.ok()) {
    w.disabled = true;
    return nullptr;
  }
  auto channel = std::make_shared<Channel>(kChannelCapacity);
  try {
    // The thread holds its own reference to the channel, which therefore outlives the one
    // stop_writer gives up.
    w.thread = std::thread([channel, dir = *home / "avatar"] {
      ::pthread_setname_np(::pthread_self(), "contacts-ui-log");
      writer_loop(*channel, Writer(dir));
    });
  } catch (const std::system_error &) {
    return nullptr;  // this record is dropped; the next one tries again
  }
  // Published only once the thread has started, so no record is queued in a channel without a
  // reader.
  w.channel = channel;
  return channel;
}

void stop_writer(std::chrono::milliseconds bound) {
  ProcessWriter &w = process_writer();
  std::shared_ptr<Channel> channel;
  std::thread thread;
  {
    // Takes both out under the lock but waits after releasing it, so a concurrent append is not
    // held up by the shutdown. A second call finds no channel and returns.
    std::lock_guard lock(w.mutex);
    channel = std::move(w.channel);
    thread = std::move(w.thread);
  }
  if (!channel) return;
  channel->close();
  // The channel is already closed, so its queue can only shrink. The bound covers emptying the
  // queue; the join then also waits for a write in progress, however long that takes.
  if (!channel->wait_drained(std::chrono::steady_clock::now() + bound)) channel->discard();
  thread.join();
}

void append(const ContactsLogPayload &payload) {
  // Checked before the channel is requested, so an invalid record does not start the thread.
  if (!validate_payload(payload)) return;
  if (auto channel = process_channel()) (void)channel->try_send(payload);
}

}  // namespace ostrel::contacts_log
