#pragma once
// What the bundle tests share: files planted with a chosen time, the bundle
// collected at a fixed "now", and its zip read back.

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "diagnostics/feedback_diagnostics/collect.hpp"
#include "product/server_homes.hpp"
#include "support/json/json.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::feedback_diagnostics::bundle_testing {

namespace fs = std::filesystem;
namespace json = support::json;
using namespace std::chrono;

inline const support::SystemTime kNow = sys_days{year{2026} / 3 / 1} + hours(12);
inline constexpr const char *kAccount = "acct-1";

inline std::int64_t ms(support::SystemTime t) {
  return duration_cast<milliseconds>(t.time_since_epoch()).count();
}

inline void set_mtime(const fs::path &path, support::SystemTime t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  const struct timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                                    {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline void put(const fs::path &path, const std::string &content, support::SystemTime mtime) {
  fs::create_directories(path.parent_path());
  testlib::write_file(path, content);
  set_mtime(path, mtime);
}

inline std::string record(const char *time, const char *msg = "x") {
  return std::string(R"({"time":")") + time + R"(","msg":")" + msg + "\"}\n";
}

// The archive's entries (name -> content and Unix mode) read back with libzip.
struct Entry {
  std::string content;
  std::uint32_t mode = 0;
};

inline std::map<std::string, Entry> read_zip(const std::vector<std::uint8_t> &bytes) {
  std::map<std::string, Entry> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  zip_error_fini(&error);
  if (archive == nullptr) {
    ADD_FAILURE() << "not a zip archive";
    if (source) zip_source_free(source);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    Entry entry;
    entry.content.resize(st.size);
    zip_file_t *file = zip_fopen_index(archive, i, 0);
    EXPECT_EQ(zip_fread(file, entry.content.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(file);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    entry.mode = attributes >> 16;
    out[st.name] = entry;
  }
  zip_discard(archive);
  return out;
}

class BundleTest : public ::testing::Test {
 protected:
  fs::path home() const { return dir_ / "home"; }
  fs::path profile() const { return veltan_server::profile_root(home(), kAccount); }
  std::string profile_rel() const {
    return veltan_server::profile_root("", kAccount).generic_string();
  }

  Result<DiagnosticBundleResult> collect(JobContext job = {}, std::uint64_t limit = kArchiveLimit,
                                         std::uint64_t input = kInputBudget) {
    CollectOptions options;
    options.archive_limit = limit;
    options.input_budget = input;
    options.now = kNow;
    return collect_with(options, job);
  }

  Result<DiagnosticBundleResult> collect_with(CollectOptions options, JobContext job = {}) {
    fs::create_directories(home());
    fs::create_directories(dir_ / "tmp");
    options.temp_dir = dir_ / "tmp";
    auto result = collect_bundle(home(), kAccount, job, options);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp")) << "scratch left behind";
    return result;
  }

  json::Value manifest_of(const DiagnosticBundleResult &bundle) {
    auto entries = read_zip(bundle.bytes);
    auto parsed = json::parse(entries["manifest.json"].content);
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? *parsed : json::Value();
  }

  testlib::TempDir dir_;
};

}  // namespace ostrel::feedback_diagnostics::bundle_testing
