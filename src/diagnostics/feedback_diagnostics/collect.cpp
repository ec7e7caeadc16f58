/*
 * Gathers recent log files from four directories under the data home, redacts them and returns
 * them as an in-memory zip with a manifest. collect_bundle first lists and ranks candidates, then
 * reopens each one, writes its redacted content to a scratch directory, packs it into a small zip
 * of its own to learn its compressed size, and adds that entry to the bundle if there is room. A
 * file turned down after its name was accepted goes to Skips, which the manifest reports, while a
 * failed job check or a failure of the bundle itself ends the run with an error. The Scratch
 * object owns the intermediate files and deletes them on every return.
 */
#include "diagnostics/feedback_diagnostics/collect.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

#include "diagnostics/feedback_diagnostics/bounded_file.hpp"
#include "diagnostics/feedback_diagnostics/record_filter.hpp"
#include "diagnostics/redacted_log.hpp"
#include "diagnostics/redaction.hpp"
#include "product/server_homes.hpp"
#include "support/file_write.hpp"
#include "support/remove_tree.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"

namespace ostrel::feedback_diagnostics {
namespace {

namespace json = support::json;
namespace fs = std::filesystem;

constexpr std::string_view kSourceScope =
    "VELTAN_SERVER_HOME desktop error logs, shared avatar logs and selected account native "
    "logs/startup failure";
constexpr std::string_view kContentPolicy =
    "Records within the window; startup snapshots use file mtime. Undated/unparseable lines are "
    "omitted except recognized stack continuations.";
constexpr std::string_view kRedactionPolicy =
    "Secrets in every entry are replaced by \"<redacted>\": values of sensitive keys, names and "
    "options, well-known key and token formats, private keys, Bearer/Basic credentials, URL "
    "credentials, signed-URL signatures and bare JWTs. Log lines and records that are not text "
    "are omitted.";
constexpr std::string_view kAvatarPrefixes[] = {
    "veltan-avatar",     "avatar-message",        "agent-run",     "contacts",
    "contacts-ui",       "memory-context-avatar", "memory-upload", "memory-import-pages",
    "work-style-generation", "connector-operations"};
// Each candidate zip has one end record and so does the bundle. The size accounting therefore
// starts from one and takes one off each candidate.
constexpr std::uint64_t kEndOfCentralDirectory = 22;
// Zip keeps the Unix mode in the upper 16 bits of the external attributes; this one is a regular
// file with mode 0644.
constexpr zip_uint32_t kEntryAttributes = 0100644u << 16;
// Upper bounds of one manifest entry (a path of at most 128 bytes under the
// profile directory, the filter counters) and of the manifest's zip headers.
constexpr std::uint64_t kManifestEntryAllowance = 1024;
constexpr std::uint64_t kManifestHeaderAllowance = 256;
// A startup snapshot is redacted as a whole document in memory; one larger
// than this could not fit its compressed budget anyway.
constexpr std::uint64_t kMaxSnapshotBytes = 16 * 1024 * 1024;
// collect_bundle compares error texts with these two to choose the skip reason, so take_content
// has to hand them on unchanged.
constexpr std::string_view kNotText = "Log content is not text";
constexpr std::string_view kTruncated = "Log truncated during snapshot";

// The numbers are the sort order: error logs are taken first, then startup snapshots, then the
// rest, so the budgets run out on the least important kind.
enum class Kind { error_log = 0, startup_snapshot = 1, other_log = 2 };

struct Root {
  std::string source;
  std::string relative;  // from the data home; empty for the home itself
};

// Device, inode, size and time are those seen at listing. The file is opened again later, and
// these values tell whether it is still the same one.
struct Candidate {
  std::string source;
  std::string relative;
  std::string shown;  // its path in skip entries
  std::string name;
  struct timespec mtime {};
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  Kind kind = Kind::other_log;
};

struct Skip {
  std::string path;
  std::string reason;
  std::optional<json::Value> filtering;
};

// The list is capped so that skipped files cannot make the manifest grow without bound; beyond the
// cap only the count rises.
struct Skips {
  std::vector<Skip> listed;
  std::uint64_t omitted = 0;
  void add(std::string path, std::string reason, std::optional<json::Value> filtering = {}) {
    if (listed.size() < kListedSkipLimit)
      listed.push_back({std::move(path), std::move(reason), std::move(filtering)});
    else
      ++omitted;
  }
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Six or seven "-"-separated digit fields: 4, then 2, 2, 2, 2, 2 and an optional one of 2.
bool is_avatar_stamp(std::string_view body) {
  std::vector<std::string_view> fields;
  while (true) {
    // On the last field find gives npos, and substr then takes all that is left. Two dashes in a
    // row give an empty field, which all_digits refuses.
    const std::size_t dash = body.find('-');
    fields.push_back(body.substr(0, dash));
    if (dash == std::string_view::npos) break;
    body.remove_prefix(dash + 1);
  }
  if (fields.size() != 6 && fields.size() != 7) return false;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!all_digits(fields[i]) || fields[i].size() != (i == 0 ? 4u : 2u)) return false;
  return true;
}

std::int64_t ms_of(const struct timespec &t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// A time before the epoch becomes 0, so window arithmetic starts from a value that is not
// negative.
std::int64_t ms_of(support::SystemTime t) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return std::max<std::int64_t>(ms, 0);
}

// Goes by the suffix alone, whichever root the file came from: an opencode log named "x-error.log"
// ranks as an error log too.
Kind kind_of(std::string_view name) {
  if (ends_with(name, "-error.log")) return Kind::error_log;
  if (ends_with(name, "startup-error.json")) return Kind::startup_snapshot;
  return Kind::other_log;
}

// A relative path that stays inside the home and whose every directory is a
// real directory, not a link.
bool is_safe_root(const fs::path &home, const std::string &relative) {
  // An empty relative path has no parts and is accepted as the home itself. Each prefix is checked
  // with lstat, so a link halfway down is refused as well as one at the end, and ".." is refused
  // even where it would lead back inside.
  fs::path current = home;
  for (const auto &part : fs::path(relative)) {
    if (part.empty() || part == "." || part == ".." || part.is_absolute()) return false;
    current /= part;
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

std::string join(const std::string &dir, const std::string &name) {
  return dir.empty() ? name : dir + "/" + name;
}

// The data home's own files are shown under its source name, as their
// bundle entries are; the other roots' relative paths name their folder.
std::string shown_path(const std::string &source, const std::string &dir, const std::string &name) {
  return dir.empty() ? source + "/" + name : dir + "/" + name;
}

// Discarding closes an archive without writing it, which suits both the candidates opened for
// reading and a bundle given up by an early return.
struct ZipCloser {
  void operator()(zip_t *archive) const { zip_discard(archive); }
};
using ReadArchive = std::unique_ptr<zip_t, ZipCloser>;

// Reads exactly `size` bytes; a shorter file is a truncation.
Result<std::string> read_exact(int from, std::uint64_t size, const JobContext &job) {
  std::string out;
  out.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < out.size()) {
    OSTREL_TRY(check_job(job));
    // Reads are held to 64 KiB so that the job check runs between them, even on a large file.
    const ssize_t n = ::read(from, out.data() + done, std::min<std::size_t>(out.size() - done, 65536));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (n == 0) return fail(std::string(kTruncated));
    done += static_cast<std::size_t>(n);
  }
  return out;
}

// Writes the entry's content to `out`, redacted: a startup snapshot whole,
// any other log cut to the window (with the filter's counters). A snapshot
// that is not text cannot be redacted and fails with kNotText (a log's lines
// that are not text are left out one by one); a file shorter than listed
// fails with kTruncated.
Result<std::optional<record_filter::RecordFilterStats>> take_content(
    int in, int out, std::uint64_t size, bool snapshot, std::int64_t window_start,
    std::int64_t window_end, const JobContext &job) {
  using Stats = std::optional<record_filter::RecordFilterStats>;
  if (snapshot) {
    if (size > kMaxSnapshotBytes) return fail("Log too large");
    const std::string whole = OSTREL_TRY(read_exact(in, size, job));
    if (!error_log::is_redactable_text(whole)) return fail(std::string(kNotText));
    OSTREL_TRY(support::write_all(out, error_log::redact_document(whole)));
    return Stats();
  }
  std::uint64_t written = 0;
  error_log::LogRedactor redactor;
  // The record filter passes on text lines only.
  const auto redacted_line = [&](std::string_view line) -> Status {
    const std::string text = redactor.line(line);
    written += text.size();
    return support::write_all(out, text);
  };
  auto stats = OSTREL_TRY(record_filter::filter_records(
      in, size, redacted_line, window_start, window_end, [&job] { return check_job(job); }));
  stats.retained_bytes = written;  // what the entry holds, after redaction
  return Stats(stats);
}

// Adds one entry from a source; the source is freed on failure.
bool add_entry(zip_t *archive, const std::string &name, zip_source_t *source, time_t mtime,
               bool store) {
  // Callers pass the result of a zip_source call straight in, so a source that could not be made
  // arrives here as null.
  if (source == nullptr) return false;
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  // The archive owns the source from here on, so a failure below must not free it.
  const auto i = static_cast<zip_uint64_t>(index);
  return zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kEntryAttributes) == 0 &&
         zip_file_set_mtime(archive, i, mtime, 0) == 0 &&
         (!store || zip_set_file_compression(archive, i, ZIP_CM_STORE, 0) == 0);
}

std::string bundle_name(support::SystemTime now) {
  const auto c = support::utc_civil_time(now);
  std::string date = support::format_compact_date(c);
  std::string time = support::format_time_of_day(c);
  // The colons go because Windows does not allow them in file names: 07:08:09 becomes 070809.
  time.erase(std::remove(time.begin(), time.end(), ':'), time.end());
  return "veltan-feedback-" + date + "-" + time + ".zip";
}

// Serves both the size estimate made for each candidate and the final text. A field added here is
// therefore counted in the estimate without further change.
std::string manifest_text_of(std::int64_t window_start, std::int64_t window_end,
                             const json::Value &selected, const Skips &skips, bool scan_limited) {
  json::Value manifest = json::Value::object();
  manifest["windowStartMs"] = window_start;
  manifest["windowEndMs"] = window_end;
  manifest["sourceScope"] = kSourceScope;
  manifest["contentPolicy"] = kContentPolicy;
  manifest["redaction"] = kRedactionPolicy;
  manifest["selected"] = selected;
  json::Value skipped = json::Value::array();
  for (const auto &skip : skips.listed) {
    json::Value item = json::Value::object();
    item["path"] = skip.path;
    item["reason"] = skip.reason;
    if (skip.filtering) item["filtering"] = *skip.filtering;
    skipped.push_back(std::move(item));
  }
  manifest["skipped"] = std::move(skipped);
  manifest["omittedSkipCount"] = skips.omitted;
  manifest["directoryScanLimited"] = scan_limited;
  return json::write_compact(manifest);
}

// Atomic, so two collections running at once in this process get different directory names even
// within the same millisecond.
std::atomic<unsigned> scratch_counter{0};

}  // namespace

json::Value DiagnosticBundleResult::to_json() const {
  json::Value out = json::Value::object();
  out["filename"] = filename;
  json::Value data = json::Value::array();
  // Each byte becomes a JSON number, which takes up to four characters with its comma, so the
  // reply is much larger than the archive.
  for (std::uint8_t b : bytes) data.push_back(b);
  out["bytes"] = std::move(data);
  return out;
}

// A quarter of a small limit, otherwise a flat 131,072 bytes; the two rules meet at 524,288. A
// limit of 100,000 gives each candidate 25,000.
std::uint64_t candidate_budget(std::uint64_t archive_limit) {
  return archive_limit < 524'288 ? archive_limit / 4 : 131'072;
}

bool accepts_name(std::string_view source, std::string_view name) {
  // The length of 18 is eight digits plus the ten characters of "-error.log", as in
  // "20240506-error.log".
  if (source == "desktop")
    return name.size() == 18 && all_digits(name.substr(0, 8)) && name.substr(8) == "-error.log";
  if (source == "server") return name == "startup-error.json";
  if (source == "opencode") return ends_with(name, ".log");
  if (source == "avatar") {
    if (!ends_with(name, ".log")) return false;
    const std::string_view stem = name.substr(0, name.size() - 4);
    for (std::string_view prefix : kAvatarPrefixes) {
      // The stamp check keeps overlapping prefixes apart. For "contacts-ui-2024-05-06-07-08-09"
      // the prefix "contacts" leaves "ui-2024-...", whose first field is not four digits, and the
      // later prefix "contacts-ui" then matches.
      if (stem.size() > prefix.size() + 1 && stem.substr(0, prefix.size()) == prefix &&
          stem[prefix.size()] == '-' && is_avatar_stamp(stem.substr(prefix.size() + 1)))
        return true;
    }
  }
  return false;
}

Result<Scratch> Scratch::create(const fs::path &parent) {
  const auto ms = ms_of(std::chrono::system_clock::now());
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path path = parent / ("ostrel-diagnostics-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(ms) + "-" + std::to_string(scratch_counter++));
    // mkdir fails on a name that exists, so a directory made by someone else is not taken over.
    // Only that case is worth another try, with the next counter value; other errors would repeat.
    if (::mkdir(path.c_str(), 0700) == 0) return Scratch(path);
    if (errno != EEXIST) break;
  }
  return fail("Cannot create diagnostic temporary directory");
}

// A failure cannot be reported from here, so collect_bundle calls remove itself on the successful
// path.
Scratch::~Scratch() { (void)remove(); }

Status Scratch::remove() {
  if (path_.empty()) return ok();
  if (support::remove_tree(path_)) return fail("Cannot remove diagnostic temporary files");
  // Clearing the path makes a second call do nothing. After a failure the path stays, and the
  // destructor tries once more.
  path_.clear();
  return ok();
}

Result<DiagnosticBundleResult> collect_bundle(const fs::path &home_in, std::string_view account_id,
                                              const JobContext &job,
                                              const CollectOptions &options) {
  std::error_code ec;
  // Links in the home path are resolved once here, so is_safe_root only has to refuse links below
  // it. A home that does not exist fails at this point.
  const fs::path home = fs::canonical(home_in, ec);
  if (ec) return fail("Diagnostic home unavailable");

  const std::int64_t window_end = ms_of(options.now);
  const std::int64_t window_start = std::max<std::int64_t>(window_end - kWindowMs, 0);
  // Built on an empty home to get a path relative to the data home, which is the form is_safe_root
  // and the manifest work with.
  const std::string profile = veltan_server::profile_root("", account_id).generic_string();
  const Root roots[] = {{"desktop", ""},
                        {"server", profile},
                        {"opencode", profile + "/native/xdg-data/opencode/log"},
                        {"avatar", "avatar"}};

  Skips skips;
  bool scan_limited = false;
  std::vector<Candidate> candidates;
  // A log written to since `now` has a time after the window's end: it is
  // live, not from the future, and the record filter leaves out its later
  // records.
  const auto in_future = [&](const struct timespec &mtime) {
    // The steady clock measures the time passed since `now`, so a change of the wall clock during
    // the run does not matter. With `now` at 12:00:00 and listing three seconds later, a file
    // modified at 12:00:02 is accepted and one at 12:00:10 is not.
    const auto listed_at = options.now + std::chrono::duration_cast<support::SystemTime::duration>(
                                             std::chrono::steady_clock::now() - options.steady_now);
    const auto modified = support::SystemTime(std::chrono::duration_cast<support::SystemTime::duration>(
        std::chrono::seconds(mtime.tv_sec) + std::chrono::nanoseconds(mtime.tv_nsec)));
    return modified > listed_at;
  };

  for (const Root &root : roots) {
    OSTREL_TRY(check_job(job));
    // A root that is missing or cannot be opened is passed over without a skip entry, since not
    // every home has all four.
    if (!is_safe_root(home, root.relative)) continue;
    const fs::path dir_path = root.relative.empty() ? home : home / root.relative;
    support::UniqueFd dir_fd(
        ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_fd) continue;
    DIR *dir = ::fdopendir(dir_fd.get());
    if (dir == nullptr) continue;
    // fdopendir has taken over the descriptor, so UniqueFd must let go of it or it would be closed
    // twice. The number stays usable for fstatat until dir_guard closes the directory.
    const int dfd = dir_fd.release();
    std::unique_ptr<DIR, int (*)(DIR *)> dir_guard(dir, &::closedir);
    std::size_t listed = 0;
    while (true) {
      OSTREL_TRY(check_job(job));
      errno = 0;
      const dirent *entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Counts every entry of this root, accepted or not, so a directory full of unrelated files
      // cannot hold up the listing. The flag tells the manifest's reader that files may be
      // missing.
      if (++listed > kDirectoryScanLimit) {
        scan_limited = true;
        break;
      }
      // The name goes into the JSON manifest and into a zip entry marked as UTF-8, so other
      // encodings are left out.
      if (name.size() > kMaxNameBytes || !support::is_valid_utf8(name)) continue;
      if (!accepts_name(root.source, name)) continue;
      const std::string relative = join(root.relative, std::string(name));
      const std::string shown = shown_path(root.source, root.relative, std::string(name));
      struct stat st {};
      // Looked up through the open directory and without following links, so a symbolic link shows
      // as a link and fails the regular-file test below.
      if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        skips.add(shown, "unreadable");
        continue;
      }
      if (!S_ISREG(st.st_mode)) {
        skips.add(shown, "not_regular_or_symlink");
        continue;
      }
      const std::int64_t mtime = ms_of(st.st_mtim);
      // A time after the window's end gives a negative age and passes the first test, so the
      // second one decides whether it is a live log or a time from the future.
      if (window_end - mtime > kWindowMs || (mtime > window_end && in_future(st.st_mtim))) {
        skips.add(shown, "outside_time_window");
        continue;
      }
      candidates.push_back({root.source, relative, shown, std::string(name), st.st_mtim,
                            st.st_dev, st.st_ino, st.st_size, kind_of(name)});
    }
  }

  // Newest first within a kind. This order decides who gets the candidate places and the budgets,
  // and the path as last key keeps it the same from run to run.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.mtime.tv_sec != b.mtime.tv_sec) return a.mtime.tv_sec > b.mtime.tv_sec;
    if (a.mtime.tv_nsec != b.mtime.tv_nsec) return a.mtime.tv_nsec > b.mtime.tv_nsec;
    return a.relative < b.relative;
  });
  // Has to run before the resize, which drops the entries named here.
  for (std::size_t i = kMaxCandidates; i < candidates.size(); ++i)
    skips.add(candidates[i].shown, "candidate_limit");
  if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);
  if (options.listed) options.listed();

  const fs::path temp_parent =
      options.temp_dir.empty() ? fs::temp_directory_path(ec) : options.temp_dir;
  // temp_directory_path gives an empty path on error, so this one test covers that case.
  if (temp_parent.empty()) return fail("Cannot create diagnostic temporary directory");
  Scratch scratch = OSTREL_TRY(Scratch::create(temp_parent));
  const fs::path bundle_path = scratch.path() / "bundle.zip";
  support::UniqueFd bundle_fd(
      ::open(bundle_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!bundle_fd) return fail("Cannot create diagnostic archive");
  const auto check = [&job] { return check_job(job); };
  std::vector<ReadArchive> sources;  // read by the bundle's entries until it is written
  // Declared before `bundle`, as `sources` is, so that an early return discards the archive while
  // the things it refers to still exist. The budget is left open here because the limit is kept by
  // bundle_used and by the final size check; the job check still runs on each write.
  BoundedFile bundle_file(std::move(bundle_fd), UINT64_MAX, check);
  auto opened = open_bounded_archive(bundle_file);
  if (!opened.ok()) return fail("Cannot create diagnostic archive");
  std::unique_ptr<zip_t, ZipCloser> bundle(*opened);

  const std::uint64_t per_candidate = candidate_budget(options.archive_limit);
  std::uint64_t input_used = 0;
  std::uint64_t bundle_used = kEndOfCentralDirectory;
  json::Value selected = json::Value::array();

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    OSTREL_TRY(check_job(job));
    const Candidate &c = candidates[i];
    const fs::path path = home / c.relative;
    // The file may have been replaced since it was listed: O_NOFOLLOW refuses a link, and
    // O_NONBLOCK keeps the open from hanging on a FIFO until fstat can reject it.
    support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // An append-only log that grew since it was listed is read up to its
    // listed size; one that shrank or was replaced is not the file listed.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != c.dev ||
        st.st_ino != c.ino || st.st_size < c.size) {
      skips.add(c.shown, "unreadable_or_changed");
      continue;
    }
    const auto size = static_cast<std::uint64_t>(c.size);
    // Only this file is passed over; a smaller one later may still fit. With a budget of 100 and
    // 80 used, a file of 30 is skipped and a following one of 20 is taken.
    if (input_used + size > options.input_budget) {
      skips.add(c.shown, "input_budget");
      continue;
    }
    // Charged before reading and not given back if the file is skipped further on, so the budget
    // limits the work done and not just what is kept.
    input_used += size;

    // The entry's content, whole or cut to the window.
    const fs::path data_path = scratch.path() / ("entry-" + std::to_string(i) + ".data");
    support::UniqueFd data_fd(
        ::open(data_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!data_fd) return fail("Cannot create diagnostic temporary directory");
    const bool snapshot = c.kind == Kind::startup_snapshot;
    std::optional<record_filter::RecordFilterStats> stats;
    Status taken = ok();
    if (auto content = take_content(fd.get(), data_fd.get(), size, snapshot, window_start,
                                    window_end, job);
        content.ok())
      stats = *content;
    else
      taken = fail(content.error());
    data_fd.reset();
    if (!taken.ok()) {
      // The read may have failed because the job was stopped. Then the whole run ends here, and
      // the file is not listed as unreadable.
      OSTREL_TRY(check_job(job));
      const std::string &why = taken.error();
      skips.add(c.shown, why == kTruncated ? "unreadable_or_changed"
                         : why == kNotText ? "not_redactable"
                                           : "compression_budget_or_read_failure");
      continue;
    }
    // Snapshots have no counters and so are not dropped here.
    if (stats && stats->retained_lines == 0) {
      skips.add(c.shown, "no_records_in_window", stats->to_json());
      continue;
    }

    // Its own small zip under the per-candidate budget.
    const std::string entry_name = c.source + "/" + c.name;
    const fs::path candidate_path = scratch.path() / ("candidate-" + std::to_string(i) + ".zip");
    support::UniqueFd candidate_fd(
        ::open(candidate_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!candidate_fd) return fail("Cannot create diagnostic archive");
    BoundedFile candidate_file(std::move(candidate_fd), per_candidate, check);
    auto candidate = open_bounded_archive(candidate_file);
    bool packed = candidate.ok();
    if (packed) {
      packed = add_entry(*candidate, entry_name, zip_source_file(*candidate, data_path.c_str(), 0, 0),
                         c.mtime.tv_sec, false);
      // close_bounded_archive disposes of the archive whether it succeeds or not, so discarding is
      // left for the case where nothing was added.
      if (packed) {
        packed = close_bounded_archive(*candidate, candidate_file).ok();
      } else {
        zip_discard(*candidate);
      }
    }
    std::error_code rm;
    // libzip reads the data file only when the archive is closed, so it cannot be removed any
    // earlier.
    fs::remove(data_path, rm);
    if (!packed) {
      OSTREL_TRY(check_job(job));
      skips.add(c.shown, "compression_budget_or_read_failure");
      continue;
    }
    json::Value file = json::Value::object();
    file["path"] = entry_name;
    file["sourcePath"] = c.relative;
    file["timeBasis"] = snapshot ? "fileModifiedTime" : "recordTimestamp";
    if (stats) stats->append_to(file);
    file["modifiedAtMs"] = ms_of(c.mtime);
    file["snapshotBytes"] = size;

    // Room stays for the manifest: as it would stand with this file, plus an
    // entry for each candidate still to come, so that full logs cannot crowd
    // it out and fail the whole bundle.
    const std::uint64_t contribution = candidate_file.size() - kEndOfCentralDirectory;
    // Added for the estimate only and taken out again below, because the file may still be
    // refused.
    selected.push_back(file);
    // With ten candidates and i = 3, six are still to come: their 6 * 1024 bytes and the 256 for
    // headers are kept free on top of the manifest as it stands.
    const std::uint64_t reserve =
        manifest_text_of(window_start, window_end, selected, skips, true).size() +
        (candidates.size() - i - 1) * kManifestEntryAllowance + kManifestHeaderAllowance;
    selected.erase(selected.size() - 1);
    if (bundle_used + contribution + reserve > options.archive_limit) {
      skips.add(c.shown, "archive_budget");
      continue;
    }
    int zip_error = 0;
    // Taking the whole entry lets libzip copy its data still compressed, so it takes up in the
    // bundle what was measured in the candidate zip.
    ReadArchive source(zip_open(candidate_path.c_str(), ZIP_RDONLY, &zip_error));
    if (!source ||
        !add_entry(bundle.get(), entry_name, zip_source_zip(bundle.get(), source.get(), 0, 0, 0, -1),
                   c.mtime.tv_sec, false)) {
      skips.add(c.shown, "compression_budget_or_read_failure");
      continue;
    }
    // The bundle reads from this archive only when it is closed, so it has to stay open until
    // then.
    sources.push_back(std::move(source));
    // A candidate zip of 5,022 bytes adds 5,000: its entry data and headers without the end
    // record.
    bundle_used += contribution;

    selected.push_back(std::move(file));
  }

  const std::string manifest_text =
      manifest_text_of(window_start, window_end, selected, skips, scan_limited);
  // The first test keeps the unsigned subtraction in the second from wrapping round.
  if (bundle_used > options.archive_limit ||
      manifest_text.size() > options.archive_limit - bundle_used)
    return fail("Diagnostic manifest exceeds budget");
  // The buffer is not copied, so manifest_text has to live until the bundle is closed. The entry
  // is stored uncompressed, which makes its size the one just checked.
  if (!add_entry(bundle.get(), "manifest.json",
                 zip_source_buffer(bundle.get(), manifest_text.data(), manifest_text.size(), 0),
                 static_cast<time_t>(window_end / 1000), true))
    return fail("Cannot write diagnostic manifest");
  // Released first because close_bounded_archive frees the archive in either case; the unique_ptr
  // would otherwise free it again.
  if (!close_bounded_archive(bundle.release(), bundle_file).ok()) {
    OSTREL_TRY(check_job(job));
    return fail("Cannot finish diagnostic archive");
  }
  sources.clear();

  struct stat st {};
  if (::fstat(bundle_file.fd(), &st) != 0) return fail("Cannot inspect diagnostic archive");
  // The figures so far were estimates; this compares the limit with the real size of the finished
  // file.
  if (static_cast<std::uint64_t>(st.st_size) > options.archive_limit)
    return fail("Diagnostic archive exceeds size limit");
  DiagnosticBundleResult result;
  result.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < result.bytes.size()) {
    const ssize_t n = ::pread(bundle_file.fd(), result.bytes.data() + done,
                              result.bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // The size is known, so an end of file before it is reached counts as an error too.
    if (n <= 0) return fail("Cannot read diagnostic archive");
    done += static_cast<std::size_t>(n);
  }
  // Called here and not left to the destructor, so that redacted log data left on disk is reported
  // as a failure.
  OSTREL_TRY(scratch.remove());
  result.filename = bundle_name(options.now);
  return result;
}

Result<DiagnosticBundleResult> collect_worker(const Result<fs::path> &data_home,
                                              const std::string &account_id,
                                              const JobContext &job) {
  // The reason the home could not be found is replaced by the same fixed text that collect_bundle
  // gives for a home it cannot resolve.
  if (!data_home.ok()) return fail("Diagnostic home unavailable");
  CollectOptions options;
  options.now = std::chrono::system_clock::now();
  return collect_bundle(*data_home, account_id, job, options);
}

}  // namespace ostrel::feedback_diagnostics
