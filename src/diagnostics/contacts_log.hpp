#pragma once
// The contacts screens' event records: validated on the command's thread and
// handed to one writer thread over a bounded channel, which writes them as
// JSON lines into day files of `<data home>/avatar`.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/payloads.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"
#include "support/time.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::contacts_log {

inline constexpr std::size_t kChannelCapacity = 256;
inline constexpr std::size_t kMaxEntryBytes = 2048;
inline constexpr std::uint64_t kMaxFileBytes = 5'242'880;
inline constexpr std::int64_t kRetentionSeconds = 604'799;
inline constexpr std::chrono::seconds kRetentionInterval{21'600};
inline constexpr unsigned kLastFileNumber = 9'999;

// The record rules: ids in the 8-4-4-4-12 hexadecimal form, an account id of
// at most 256 bytes, a duration of at most seven days, a status of 100..599.
bool validate_payload(const ContactsLogPayload &payload);

// Bounded queue between the command threads and the writer. Sending never
// waits: a full or closed channel refuses the record.
class Channel {
 public:
  explicit Channel(std::size_t capacity = kChannelCapacity) : capacity_(capacity) {}
  bool try_send(ContactsLogPayload payload);
  // The next record, or none when `deadline` passes or the channel is closed
  // and drained.
  std::optional<ContactsLogPayload> receive_until(std::chrono::steady_clock::time_point deadline);
  // No further records are accepted; the receiver drains what is queued.
  void close();
  // Whether the receiver took every queued record before the deadline.
  bool wait_drained(std::chrono::steady_clock::time_point deadline);
  // Drops what is still queued.
  void discard();
  bool closed() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable drained_;
  std::deque<ContactsLogPayload> queue_;
  std::size_t capacity_;
  bool closed_ = false;
};

// 24 lower-case hexadecimal characters: the first 12 bytes of SHA-256.
std::string account_ref(std::string_view account_id);

// The line's object, keys in byte order as written.
support::json::Value entry_object(const ContactsLogPayload &payload, support::SystemTime now);

// "contacts-ui-YYYY-MM-DD-HH-MM-SS[-n].log": the stamp's UTC seconds.
std::optional<std::int64_t> parse_file_stamp(std::string_view file_name);

// Creates the missing components of `dir`, refuses a component that is not a
// directory ("invalid log directory"), then makes `dir` private (0700).
Status ensure_log_dir(const std::filesystem::path &dir);

// The writer thread's state: the directory and the file being appended to.
class Writer {
 public:
  explicit Writer(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Writes one record taken at `now`; an invalid or oversized record is
  // dropped without error.
  Status write_entry(const ContactsLogPayload &payload, support::SystemTime now);
  // Removes stamped files older than seven days (the current one excepted).
  void prune_old_files(support::SystemTime now);

  const std::optional<std::filesystem::path> &current_path() const { return current_path_; }

 private:
  Status open_new_file(support::SystemTime now);
  void close_current();

  std::filesystem::path dir_;
  std::optional<std::filesystem::path> current_path_;
  support::UniqueFd current_fd_;
  std::int64_t current_day_ = 0;
  std::int64_t current_stamp_ = 0;
  std::uint64_t current_bytes_ = 0;
};

// Retention at start and every six hours; one write per record; ends when
// the channel is closed and drained.
void writer_loop(Channel &channel, Writer writer);

// Validates and offers the record to the channel without waiting; true when
// it was queued.
bool offer(Channel &channel, const ContactsLogPayload &payload);

// The process's channel, its writer thread started on the first call with
// `<data home>/avatar`; none (for the process's life) without a data home.
std::shared_ptr<Channel> process_channel();

// At exit: closes the process's channel, gives the writer up to `bound` to
// write what is queued (the rest is dropped) and joins it. An append after
// this starts a new writer.
void stop_writer(std::chrono::milliseconds bound);

// Body of append_contacts_ui_log: queues or drops the record, never fails.
void append(const ContactsLogPayload &payload);

}  // namespace ostrel::contacts_log
