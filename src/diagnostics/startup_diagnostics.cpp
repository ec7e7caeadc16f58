/*
 * Appends one JSON line per start-up stage to a record file named after the process id, and
 * answers two requests about the folder that holds it. record() runs one sequence under a
 * process-wide lock: check the folder, rotate a full file, append the line, prune old files. Both
 * requests pass through directory() too, so merely asking for the location can create the folder
 * and an empty record file. Failures while recording are dropped, whereas the requests return
 * them.
 */
#include "diagnostics/startup_diagnostics.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host_target.hpp"
#include "product/version.hpp"
#include "support/fs/private_files.hpp"
#include "support/time.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace ostrel::startup_diagnostics {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "startup-desktop-";
constexpr std::string_view kComponent = "desktop-host";

// lstat looks at the entry itself, so a symbolic link fails the regular-file test even when its
// target is a regular file. A missing file passes on to the open.
Status probe_record_file(const fs::path &file) {
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return fail("not a regular file");
  auto fd = support::open_private_append(file);
  if (!fd) return fail("cannot open");
  return ok();
}

// The size is tested before the append, so a file of 1,048,575 bytes still takes one more line and
// ends above the limit; at 1,048,576 it is moved to ".1" first. One older generation is kept per
// process.
void rotate_if_full(const fs::path &file, bool &may_write) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return;  // unreadable metadata: no rotation
  if (static_cast<std::uint64_t>(info.st_size) < kRotateBytes) return;
  fs::path rotated = file;
  rotated += ".1";
  ::unlink(rotated.c_str());
  // When the full file can't be moved, the caller drops the record instead of letting the file
  // grow further.
  if (::rename(file.c_str(), rotated.c_str()) != 0) may_write = false;
}

void append_line(const fs::path &file, const std::string &line) {
  auto fd = support::open_private_append(file);
  if (!fd) return;
  std::size_t done = 0;
  // A write may take only part of the line, so the loop resumes at the first unwritten byte. An
  // interrupted call is repeated; another error or a zero result gives up, and the bytes already
  // written stay.
  while (done < line.size()) {
    ssize_t n = ::write(fd->get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Keeps the 20 most recently modified record files of every process.
void prune(const fs::path &dir, const fs::path &current) {
  struct Entry {
    fs::path path;
    std::chrono::nanoseconds modified;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path &path = it->path();
    // Other files in the folder are neither counted nor removed; rotated ".jsonl.1" files count
    // towards the 20 like live ones.
    if (!is_startup_log_name(support::lossy_utf8(path.filename().native()))) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    auto modified =
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    entries.push_back({path, modified});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry &a, const Entry &b) { return a.modified > b.modified; });
  // Sorted newest first, so with 23 entries those at index 20, 21 and 22 go. The current file is
  // spared even there, which can leave 21.
  for (std::size_t i = kKeepFiles; i < entries.size(); ++i) {
    if (entries[i].path == current) continue;
    fs::remove(entries[i].path, ec);
  }
}

}  // namespace

std::string record_file_name() {
  return std::string(kPrefix) + std::to_string(::getpid()) + ".jsonl";
}

// For "startup-desktop-412.jsonl.1" the prefix goes, then the three digits, and the remaining
// ".jsonl.1" matches. "startup-desktop-.jsonl" fails for lack of digits.
bool is_startup_log_name(std::string_view name) {
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  name.remove_prefix(kPrefix.size());
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits == 0) return false;
  name.remove_prefix(digits);
  return name == ".jsonl" || name == ".jsonl.1";
}

Result<fs::path> directory(const fs::path &home) {
  fs::path dir = home / "logs";
  // Private, and a symbolic link in its place is refused, not followed.
  if (!support::ensure_private_dir(dir)) return fail(std::string(kUnavailable));
  if (!probe_record_file(dir / record_file_name())) return fail(std::string(kUnavailable));
  return dir;
}

support::json::Value record_object(std::string_view stage, std::string_view code,
                                   std::uint64_t elapsed_ms) {
  support::json::Value line = support::json::Value::object();
  line["code"] = std::string(code);
  line["component"] = std::string(kComponent);
  line["elapsedMs"] = elapsed_ms;
  line["pid"] = static_cast<std::int64_t>(::getpid());
  line["platform"] = std::string(platform::host_target().startup_platform);
  line["stage"] = std::string(stage);
  line["timestamp"] = support::current_timestamp();
  line["version"] = std::string(product::kVersion);
  return line;
}

support::PoisonMutex &record_lock() {
  static support::PoisonMutex lock;
  return lock;
}

void record(const fs::path &home, std::string_view stage, std::string_view code,
            std::uint64_t elapsed_ms) {
  // Held to the end, so no other thread can rotate or prune between this thread's size check and
  // its append.
  auto guard = record_lock().lock();
  if (guard.poisoned()) return;
  auto dir = directory(home);
  if (!dir) return;
  fs::path file = *dir / record_file_name();
  bool may_write = true;
  rotate_if_full(file, may_write);
  if (!may_write) return;
  append_line(file,
              support::json::write_sorted_compact(record_object(stage, code, elapsed_ms)) + "\n");
  prune(*dir, file);
}

Result<support::json::Value> veltan_startup_log_location(const Result<fs::path> &data_home) {
  if (!data_home) return fail(data_home.error());
  auto dir = OSTREL_TRY(directory(*data_home));
  support::json::Value answer = support::json::Value::object();
  answer["directory"] = support::lossy_path_text(dir);
  fs::path fallback = *data_home / "logs";
  std::error_code ec;
  if (fallback != dir && fs::is_directory(fallback, ec))
    answer["fallbackDirectory"] = support::lossy_path_text(fallback);
  else
    answer["fallbackDirectory"] = nullptr;
  return answer;
}

Result<support::json::Value> veltan_open_startup_logs(const Result<fs::path> &data_home,
                                                      shell::Launcher &launcher) {
  if (!data_home) return fail(data_home.error());
  // Runs before the launch so that the folder exists when the handler is asked to open it.
  auto dir = OSTREL_TRY(directory(*data_home));
  shell::LaunchRequest request;
  request.kind = shell::LaunchKind::Open;
  request.target = dir.string();
  if (!launcher.launch(request)) return fail("Cannot open startup logs");
  return support::json::Value(nullptr);
}

}  // namespace ostrel::startup_diagnostics
