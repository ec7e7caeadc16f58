/*
 * Tests how a package zip is unpacked into a directory and how an unpacked package moves from a
 * staging directory to its installed place. Archives come from make_zip, are sometimes altered by
 * set_declared_size, and are spooled to a file, since the extractor takes a descriptor. Refusal
 * tests check the error and then look at the target directory, where nothing may have been
 * written. Staging tests keep to the order prepare, write, install, under a temporary root of
 * their own, so no tree is shared between tests.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

#include "support/unique_fd.hpp"
#include "testlib/deep_tree.hpp"
#include "testlib/testlib.hpp"
#include "testlib/zip_shapes.hpp"
#include "workbench/packages/set_aside.hpp"
#include "workbench/packages/staging.hpp"
#include "zip_fixture.hpp"

namespace wb = ostrel::workbench_sidecar_installer;
namespace fs = std::filesystem;
using ostrel::pkgtest::make_zip;
using ostrel::pkgtest::ZipEntry;

namespace {

// The directory test must come first: is_empty throws on a missing path, and it also answers true
// for a regular file of zero bytes.
bool empty_dir(const fs::path &p) { return fs::is_directory(p) && fs::is_empty(p); }

// Opened as the install leaves its spooled download: at its end.
ostrel::support::UniqueFd open_spooled(const fs::path &path) {
  ostrel::support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A reader that began at the current offset would find no bytes here, so extraction passes only
  // if it positions itself in the file.
  if (fd) ::lseek(fd.get(), 0, SEEK_END);
  return fd;
}

// Extracts the archive as the install does, from a file of its own.
ostrel::Status extract(const std::string &zip, const fs::path &into) {
  // The archive gets a directory apart from `into`, so that the empty_dir checks see only what the
  // extractor wrote.
  ostrel::testlib::TempDir spool;
  ostrel::testlib::write_file(spool / "pkg.zip", zip);
  auto fd = open_spooled(spool / "pkg.zip");
  if (!fd) return ostrel::fail("cannot open the spooled package");
  return wb::extract_zip_file_to(fd.get(), into);
}

TEST(PkgStaging, ExtractsFilesDirectoriesAndModes) {
  ostrel::testlib::TempDir dir;
  // Modes carry the file type too: 040755 is a directory and 0100755 a regular file. The entry
  // with nullopt is stored as coming from DOS, with no Unix mode at all.
  auto zip = make_zip({{"bin/", "", 040755},
                       {"bin/run", "#!/bin/sh\n", 0100755},
                       {"data/readme.txt", "hello", std::nullopt},
                       {"conf", "c", 0100600}});
  ASSERT_FALSE(zip.empty());
  auto status = extract(zip, dir.path());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(ostrel::testlib::read_file(dir / "bin/run"), "#!/bin/sh\n");
  EXPECT_EQ(ostrel::testlib::read_file(dir / "data/readme.txt"), "hello");
  auto mode = [&](const char *name) {
    struct stat info {};
    ::stat((dir / name).c_str(), &info);
    // Drops the file type bits, so 0100755 compares as 0755.
    return info.st_mode & 0777;
  };
  // Stored modes are expected exactly, with no umask taken off, unlike the entry without a mode
  // below.
  EXPECT_EQ(mode("bin/run"), 0755u);
  EXPECT_EQ(mode("conf"), 0600u);
  // The umask can be read only by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 the expected mode is 0666 & ~022 = 0644.
  auto mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode("data/readme.txt"), 0666u & ~mask);
}

// The install extracts from the spooled download: a file whose offset is at
// its end, left open for its owner.
TEST(PkgStaging, ExtractsFromAFile) {
  ostrel::testlib::TempDir dir;
  auto zip = make_zip({{"bin/run", "#!/bin/sh\n", 0100755}, {"data/big", std::string(300000, 'd'), std::nullopt}});
  ostrel::testlib::write_file(dir / "pkg.zip", zip);
  auto fd = open_spooled(dir / "pkg.zip");
  ASSERT_TRUE(fd);
  // "out" does not exist yet, so the extractor has to create its target directory.
  auto status = wb::extract_zip_file_to(fd.get(), dir / "out");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(ostrel::testlib::read_file(dir / "out/bin/run"), "#!/bin/sh\n");
  EXPECT_EQ(ostrel::testlib::read_file(dir / "out/data/big"), std::string(300000, 'd'));
  // F_GETFD returns -1 on a closed descriptor.
  EXPECT_NE(::fcntl(fd.get(), F_GETFD), -1) << "the caller's descriptor stays open";

  ostrel::testlib::write_file(dir / "junk.zip", "not a zip");
  // This one is opened at offset 0. Only the start of the message is compared here; the next test
  // pins the whole text.
  ostrel::support::UniqueFd junk(::open((dir / "junk.zip").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(wb::extract_zip_file_to(junk.get(), dir / "junk").error().starts_with(
      "failed to open Workbench package zip: "));
}

// Each refused archive starts with a good entry, "ok". An extractor that checked and wrote entry
// by entry would leave that file behind, and the empty_dir check would catch it.
TEST(PkgStaging, RefusalsLeaveNothingWritten) {
  struct Case {
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {{{"ok", "x", std::nullopt}, {"link", "/etc/passwd", 0120777}}, "Workbench package must not contain symlinks"},
      {{{"ok", "x", std::nullopt}, {"../evil", "x", std::nullopt}}, "Workbench package contains an unsafe path: ../evil"},
      {{{"ok", "x", std::nullopt}, {"/abs", "x", std::nullopt}}, "Workbench package contains an unsafe path: /abs"},
      {{{"ok", "x", std::nullopt}, {"a/../b", "x", std::nullopt}},
       "workbench package entry must not escape the package root"},
      {{{"ok", "x", std::nullopt}, {"a\\b", "x", std::nullopt}}, "workbench package entry must be a relative package path"},
  };
  for (const auto &c : cases) {
    ostrel::testlib::TempDir dir;
    auto zip = make_zip(c.entries);
    // make_zip returns an empty string when libzip fails. Stopping here keeps such a failure from
    // showing up as a wrong refusal.
    ASSERT_FALSE(zip.empty()) << c.error;
    EXPECT_EQ(extract(zip, dir.path()).error(), c.error);
    EXPECT_TRUE(empty_dir(dir.path())) << c.error;
  }
  // Nothing that is not a zip opens, an empty file included.
  for (const std::string &junk : {std::string(), std::string("not a zip"), std::string(21, '\0')}) {
    ostrel::testlib::TempDir dir;
    // The 21 zero bytes are one short of the 22 that a zip's end record takes at least.
    EXPECT_EQ(extract(junk, dir.path()).error(), "failed to open Workbench package zip: Not a zip archive")
        << junk.size() << " bytes";
    EXPECT_TRUE(empty_dir(dir.path()));
  }
  // An archive of no entries is one: it unpacks to nothing.
  ostrel::testlib::TempDir dir;
  // The 4 signature bytes and 18 zeros make up a bare 22-byte end record whose entry counts are
  // zero.
  EXPECT_TRUE(extract(std::string("PK\x05\x06", 4) + std::string(18, '\0'), dir.path()).ok());
  EXPECT_TRUE(empty_dir(dir.path()));
}

TEST(PkgStaging, DeclaredSizesAreBoundedBeforeWriting) {
  {
    ostrel::testlib::TempDir dir;
    auto zip = make_zip({{"first", "x", std::nullopt}, {"big", "y", std::nullopt}});
    // Index 1 is "big". It declares 600 MiB, or 629,145,600 bytes, over the limit of 536,870,912,
    // while its real data is one byte.
    ostrel::pkgtest::set_declared_size(zip, 1, 600u * 1024 * 1024);
    EXPECT_EQ(extract(zip, dir.path()).error(),
              "Workbench package entry big exceeds maximum size of 536870912 bytes");
    EXPECT_TRUE(empty_dir(dir.path()));
  }
  {
    ostrel::testlib::TempDir dir;
    auto zip = make_zip({{"a", "x", std::nullopt}, {"b", "y", std::nullopt}, {"c", "z", std::nullopt}});
    // Each entry declares 400 MiB and passes the limit for one entry. Two add up to 800 MiB and
    // still fit; the third brings 1,200 MiB, over the 1,024 MiB total.
    for (int i = 0; i < 3; ++i) ostrel::pkgtest::set_declared_size(zip, i, 400u * 1024 * 1024);
    EXPECT_EQ(extract(zip, dir.path()).error(),
              "Workbench package exceeds maximum uncompressed size of 1073741824 bytes");
    EXPECT_TRUE(empty_dir(dir.path()));
  }
}

TEST(PkgStaging, EntryCountLimit) {
  std::vector<ZipEntry> entries;
  // Names run from d/0 to d/9999, exactly the limit, which is still allowed. No entry exists for
  // "d/" itself, so the extractor must make that parent.
  for (int i = 0; i < 10000; ++i) entries.push_back({"d/" + std::to_string(i), "", std::nullopt});
  {
    ostrel::testlib::TempDir dir;
    auto status = extract(make_zip(entries), dir.path());
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(fs::exists(dir / "d/9999"));
  }
  entries.push_back({"one-more", "", std::nullopt});
  ostrel::testlib::TempDir dir;
  EXPECT_EQ(extract(make_zip(entries), dir.path()).error(),
            "Workbench package contains too many entries: max 10000");
  EXPECT_TRUE(empty_dir(dir.path()));
}

// A million entries take 47 MB here, and a reader's table of them several
// times that. The last header is broken: a refusal after the reader had
// walked the directory would name that instead of the count.
TEST(PkgStaging, AMillionEntriesAreRefusedBeforeTheirTableIsBuilt) {
  // The second shape has 988,040 headers, and 988,040 mod 65,536 is 5,000. That is under the limit
  // of 10,000, so a check of the declared count alone would let it through.
  const ostrel::testlib::ZipShape shapes[] = {
      {.headers = 1000000, .zip64 = true, .damage_last = true},
      // Without zip64 the count wraps at 65,536: declared 5,000, read on.
      {.headers = 15 * 65536 + 5000, .damage_last = true},
  };
  for (const auto &shape : shapes) {
    ostrel::testlib::TempDir dir;
    ostrel::testlib::write_zip_shape(dir / "pkg.zip", shape);
    auto fd = open_spooled(dir / "pkg.zip");
    ASSERT_TRUE(fd);
    EXPECT_EQ(wb::extract_zip_file_to(fd.get(), dir / "out").error(),
              "Workbench package contains too many entries: max 10000")
        << shape.headers;
    // Even the target directory must not have been created. empty_dir would not do, as the package
    // lies in `dir` too.
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST(PkgStaging, StagingAndInstallDirectories) {
  ostrel::testlib::TempDir root;
  auto staging = wb::prepare_staging_dir(root.path(), "avatar", "1.0.0");
  ASSERT_TRUE(staging.ok()) << staging.error();
  EXPECT_EQ(staging->parent_path(), root / "workbenches" / "staging");
  auto name = staging->filename().string();
  ASSERT_TRUE(name.starts_with("avatar-1.0.0-"));
  // The prefix "avatar-1.0.0-" is 13 characters long, so the search covers just the suffix. The
  // ASSERT above makes that offset valid.
  EXPECT_EQ(name.find_first_not_of("0123456789", 13), std::string::npos);
  ostrel::testlib::write_file(*staging / "v1", "1");

  auto installed = wb::install_staging_dir(root.path(), "avatar", "1.0.0", *staging);
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(*installed, root / "workbenches/packages/avatar/1.0.0");
  // The staging directory is moved, not copied, so its old path is gone.
  EXPECT_FALSE(fs::exists(*staging));

  // A second install of the same version replaces the first.
  auto again = wb::prepare_staging_dir(root.path(), "avatar", "1.0.0").value();
  ostrel::testlib::write_file(again / "v2", "2");
  ASSERT_TRUE(wb::install_staging_dir(root.path(), "avatar", "1.0.0", again).ok());
  // The old version's file must be gone: a replacement is whole, not a merge of both trees.
  EXPECT_FALSE(fs::exists(*installed / "v1"));
  EXPECT_TRUE(fs::exists(*installed / "v2"));

  // ... nor meets the descriptor limit in a package's deep folders.
  {
    fs::create_directories(root / "deep");
    ostrel::testlib::DeepChain chain(root / "deep", 2000);
    ostrel::testlib::write_file(chain.at(2000) / "f", "f");
    // Set only after the 2,000 nested folders exist, so that it binds the removal alone. A removal
    // that held one descriptor open per level would run out long before the bottom.
    ostrel::testlib::DescriptorLimit limit(64);
    wb::remove_dir_logged(root / "deep");
  }
  EXPECT_FALSE(fs::exists(root / "deep"));

  // remove_dir_logged never follows a link out of the tree.
  ostrel::testlib::TempDir outside;
  ostrel::testlib::write_file(outside / "keep", "k");
  fs::create_directories(root / "gone");
  // Removal must delete the link itself; the file behind it is checked below.
  fs::create_directory_symlink(outside.path(), root / "gone" / "link");
  wb::remove_dir_logged(root / "gone");
  EXPECT_FALSE(fs::exists(root / "gone"));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

}  // namespace

namespace {

TEST(PkgStaging, StagingStepClearsStaleLeftovers) {
  ostrel::testlib::TempDir root;
  auto staging = root / "workbenches" / "staging";
  auto make = [&](const std::string &name, std::chrono::seconds age) {
    fs::create_directories(staging / name);
    // The time is set after the directory is made, and nothing may be written into it later, as
    // that would renew its modification time.
    fs::last_write_time(staging / name, fs::file_time_type::clock::now() - age);
  };
  // The two entries older than a day go, whatever their name prefix, and the one of an hour stays.
  // The cutoff is thus pinned only to between 1 and 25 hours.
  make("avatar-1.0.0-100", std::chrono::hours(48));
  make("gc-avatar-200", std::chrono::hours(25));
  make("avatar-1.0.0-300", std::chrono::hours(1));
  auto fresh = wb::prepare_staging_dir(root.path(), "avatar", "2.0.0");
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_FALSE(fs::exists(staging / "avatar-1.0.0-100"));
  EXPECT_FALSE(fs::exists(staging / "gc-avatar-200"));
  EXPECT_TRUE(fs::exists(staging / "avatar-1.0.0-300"));
  EXPECT_TRUE(fs::is_directory(*fresh));
}

TEST(PkgStaging, FailedReplaceRestoresTheInstalledCopy) {
  ostrel::testlib::TempDir root;
  auto first = wb::prepare_staging_dir(root.path(), "avatar", "1.0.0").value();
  ostrel::testlib::write_file(first / "v1", "1");
  auto installed = wb::install_staging_dir(root.path(), "avatar", "1.0.0", first).value();
  // A staging directory that is gone cannot be moved in: the set-aside copy goes back.
  {
    // The installed copy is out of its place while `previous` lives. The checks for its return
    // therefore stand after the block, once `previous` has been destroyed.
    wb::SetAsidePackage previous(root.path(), "avatar", "1.0.0",
                                 wb::set_aside_installed(root.path(), "avatar", "1.0.0").value());
    // This directory was never created, so the move into place has to fail.
    auto missing = root / "workbenches" / "staging" / "avatar-1.0.0-1";
    auto failed = wb::install_staging_dir(root.path(), "avatar", "1.0.0", missing);
    EXPECT_TRUE(failed.error().starts_with("failed to install Workbench package " + installed.string() + ": "));
  }
  EXPECT_EQ(ostrel::testlib::read_file(installed / "v1"), "1");
  // No set-aside copy may be left behind in staging either.
  EXPECT_TRUE(fs::is_empty(root / "workbenches" / "staging"));
}

}  // namespace
