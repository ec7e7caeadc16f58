// The logs and records the host writes for itself are 0600 in 0700 folders,
// whatever the umask, and folders and files left wider are tightened.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "diagnostics/contacts_log.hpp"
#include "diagnostics/error_log.hpp"
#include "diagnostics/startup_diagnostics.hpp"
#include "testlib/testlib.hpp"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using testlib::mode_of;

// With no umask, a mode the code leaves to the system would show as 0777/0666.
class NoUmask {
 public:
  NoUmask() : old_(::umask(0)) {}
  ~NoUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

struct Writer {
  const char *name;
  const char *folder;  // relative to the home ("" for the home itself)
  // Writes once under `home`; gives the file written.
  std::function<fs::path(const fs::path &home, int round)> write;
};

const Writer kWriters[] = {
    {"error log", "",
     [](const fs::path &home, int) {
       const error_log::ErrorLogPayload payload{"web", {}, {}, "m", {}, {}, {}, {}};
       auto path = error_log::append_error_log_to_home(home, payload);
       EXPECT_TRUE(path.ok()) << path.error();
       return path.ok() ? *path : fs::path();
     }},
    {"start-up record", "logs",
     [](const fs::path &home, int) {
       startup_diagnostics::record(home, "bootstrap", "SERVER_START_FAILED", 1);
       return home / "logs" / startup_diagnostics::record_file_name();
     }},
    {"contacts-UI log", "avatar",
     [](const fs::path &home, int round) {
       contacts_log::ContactsLogPayload payload;
       contacts_log::Writer writer(home / "avatar");
       const auto now = sys_days{year{2026} / 3 / 1} + hours(round);
       EXPECT_TRUE(writer.write_entry(payload, now).ok());
       return writer.current_path().value_or(fs::path());
     }},
};

TEST(PrivateModes, FreshHome) {
  for (const Writer &w : kWriters) {
    NoUmask no_umask;
    testlib::TempDir dir;
    const fs::path home = dir / "data" / "home";
    const fs::path file = w.write(home, 0);
    ASSERT_TRUE(fs::is_regular_file(file)) << w.name << ": " << file;
    EXPECT_EQ(mode_of(file), 0600u) << w.name;
    EXPECT_EQ(mode_of(home / w.folder), 0700u) << w.name;
    EXPECT_EQ(mode_of(home), 0700u) << w.name;  // created missing, so private too
    EXPECT_EQ(mode_of(dir / "data"), 0700u) << w.name;
  }
}

TEST(PrivateModes, WiderFoldersAndFilesAreTightened) {
  for (const Writer &w : kWriters) {
    NoUmask no_umask;
    testlib::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path first = w.write(home, 0);
    // As an earlier version, or the system's defaults, left them.
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((home / w.folder).c_str(), 0755), 0);
    ASSERT_EQ(::chmod(first.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path second = w.write(home, 1);
    EXPECT_EQ(mode_of(second), 0600u) << w.name;
    EXPECT_EQ(mode_of(home / w.folder), 0700u) << w.name;
    EXPECT_EQ(mode_of(dir.path()), 0755u) << w.name << ": folders above are not the host's";
  }
}

}  // namespace
}  // namespace ostrel
