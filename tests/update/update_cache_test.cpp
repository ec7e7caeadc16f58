/*
 * Tests three layers of the update cache: checking a package against its signed identity, the JSON
 * form and hash of that identity, and the on-disk store, load and clear cycle. Each test signs its
 * bytes with a fresh or shared test key, builds an identity from the signature and public key, and
 * then damages one input or one file. The expected error codes tell apart bad encoding, bad form
 * and a failed signature. The cache tests also pin what stays on disk after each failure: a
 * package that fails its signature is cleared, while a file that cannot be read is left in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "minisign_keys.hpp"
#include "support/base64.hpp"
#include "testlib/testlib.hpp"
#include "update/desktop_update_cache.hpp"
#include "update/minisign.hpp"

namespace ostrel::desktop_update_cache {
namespace {
namespace fs = std::filesystem;
using testing_minisign::TestKey;

const std::string kPackage = "package bytes of release 2.0.0\n";

// The identity carries the signature of the package passed here, so a test gets a mismatch by
// handing different bytes to verify_artifact or store later.
ArtifactIdentity identity_for(const TestKey &key, std::string_view package, bool prehashed = true) {
  return ArtifactIdentity{"2.0.0",
                          "linux-x86_64",
                          "linux",
                          "x86_64",
                          key.signature_b64(package, prehashed),
                          key.public_key_b64()};
}

// What the cache handed over, read through its open file.
std::string contents(const CachedPackage &package) {
  std::string out(package.size, '\0');
  std::size_t got = 0;
  // pread may return fewer bytes than asked, so the loop goes on from the count so far. A file
  // shorter than the stated size gives 0 and throws instead of looping forever.
  while (got < out.size()) {
    ssize_t n =
        ::pread(package.file.get(), out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n <= 0) throw std::runtime_error("pread");
    got += static_cast<std::size_t>(n);
  }
  return out;
}

// A missing directory gives the same empty list as an empty one, so an empty result says only that
// no files are left. The names are sorted because directory iteration has no fixed order.
std::vector<std::string> files_in(const fs::path &dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Lines count from 0. In a signature text 0 is the untrusted comment, 1 the signature, 2 the
// trusted comment and 3 the global signature. The text must end in a newline, so that end + 1
// lands on its size and ends the loop; an index past the last line throws from at.
std::string replace_line(std::string text, std::size_t index, const std::string &line) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const auto &l : lines) out += l + "\n";
  return out;
}

// --- Signature verification: accept and refuse ---------------------------

struct VerifyCase {
  const char *name;
  // Runs inside the test body, because the keys do not exist yet when the table is built.
  std::function<ArtifactIdentity(const TestKey &key, const TestKey &other)> make;
  // The bytes that are verified, which may differ from the bytes that make signed.
  std::string package;
  const char *error;  // null: accepted
};

class VerifyTable : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyTable, AcceptsOrRefusesWithItsCode) {
  // Static, so the cases run in one process share two key pairs instead of generating new ones
  // each time. The second key has its own id as well as its own key pair.
  static const TestKey key;
  static const TestKey other({9, 9, 9, 9, 9, 9, 9, 9});
  const auto &c = GetParam();
  auto status = verify_artifact(c.make(key, other), c.package);
  if (c.error == nullptr) {
    EXPECT_TRUE(status.ok()) << status.error();
  } else {
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), c.error);
  }
}

// Cases that alter one part of an otherwise good identity show which stage refuses it: base64,
// then UTF-8, then the minisign form, then the signature itself.
INSTANTIATE_TEST_SUITE_P(
    Signatures, VerifyTable,
    ::testing::Values(
        VerifyCase{"prehashed", [](auto &k, auto &) { return identity_for(k, kPackage); }, kPackage,
                   nullptr},
        VerifyCase{"legacy", [](auto &k, auto &) { return identity_for(k, kPackage, false); },
                   kPackage, nullptr},
        VerifyCase{"tampered_file", [](auto &k, auto &) { return identity_for(k, kPackage); },
                   kPackage + "x", "update_signature_verification_failed"},
        VerifyCase{"tampered_file_legacy",
                   [](auto &k, auto &) { return identity_for(k, kPackage, false); },
                   "P" + kPackage.substr(1), "update_signature_verification_failed"},
        VerifyCase{"other_key_same_id_signs",
                   [](auto &k, auto &) {
                     // The ids match, so only the signature check itself can refuse this one.
                     TestKey impostor;  // same key id, different key
                     auto id = identity_for(k, kPackage);
                     id.signature = impostor.signature_b64(kPackage);
                     return id;
                   },
                   kPackage, "update_signature_verification_failed"},
        VerifyCase{"wrong_key_id",
                   [](auto &k, auto &o) {
                     // Here the key id inside the signature also differs from the one in the
                     // public key.
                     auto id = identity_for(k, kPackage);
                     id.signature = o.signature_b64(kPackage);
                     return id;
                   },
                   kPackage, "update_signature_verification_failed"},
        VerifyCase{"trusted_comment_altered",
                   [](auto &k, auto &) {
                     // The package signature stays good; only the global signature covers the
                     // comment. Changing timestamp 1 to 2 must therefore fail through that second
                     // signature.
                     auto text = k.signature_text(kPackage);
                     text = replace_line(text, 2, "trusted comment: timestamp:2 file:package");
                     auto id = identity_for(k, kPackage);
                     id.signature = support::encode_base64(text);
                     return id;
                   },
                   kPackage, "update_signature_verification_failed"},
        VerifyCase{"key_missing_padding",
                   [](auto &k, auto &) {
                     auto id = identity_for(k, kPackage);
                     // The key text is 113 bytes, two more than a multiple of 3, so its base64
                     // ends in one padding sign. The guard stops the case from passing without
                     // removing anything.
                     if (id.public_key.back() != '=') throw std::logic_error("key text unpadded");
                     while (id.public_key.back() == '=') id.public_key.pop_back();
                     return id;
                   },
                   kPackage, "update_signature_invalid_encoding"},
        VerifyCase{"signature_not_base64",
                   [](auto &k, auto &) {
                     auto id = identity_for(k, kPackage);
                     // The spaces and the exclamation mark lie outside the base64 alphabet.
                     id.signature = "not base64!";
                     return id;
                   },
                   kPackage, "update_signature_invalid_encoding"},
        VerifyCase{"key_not_utf8",
                   [](auto &k, auto &) {
                     auto id = identity_for(k, kPackage);
                     // This is valid base64, so decoding succeeds and the UTF-8 check has to
                     // refuse it: the byte 0xff cannot occur in UTF-8.
                     id.public_key = support::encode_base64(std::string("\xff\xfe"));
                     return id;
                   },
                   kPackage, "update_signature_invalid_utf8"},
        VerifyCase{"signature_not_utf8",
                   [](auto &k, auto &) {
                     auto id = identity_for(k, kPackage);
                     // 0xc3 starts a two-byte UTF-8 sequence, and the text ends before the second
                     // byte.
                     id.signature = support::encode_base64(std::string("\xc3"));
                     return id;
                   },
                   kPackage, "update_signature_invalid_utf8"},
        VerifyCase{"key_not_minisign",
                   [](auto &k, auto &) {
                     auto id = identity_for(k, kPackage);
                     // Readable text that passes both decoding steps but has no key line, so the
                     // key parser gives its own code.
                     id.public_key = support::encode_base64(std::string("just text\n"));
                     return id;
                   },
                   kPackage, "update_signature_invalid_key"},
        VerifyCase{"signature_not_minisign",
                   [](auto &k, auto &) {
                     auto id = identity_for(k, kPackage);
                     // AAAA is valid base64 but decodes to 3 bytes, where a signature line holds 2
                     // + 8 + 64 = 74.
                     id.signature = support::encode_base64(
                         replace_line(k.signature_text(kPackage), 1, "AAAA"));
                     return id;
                   },
                   kPackage, "update_signature_invalid"},
        VerifyCase{"signature_without_trusted_comment",
                   [](auto &k, auto &) {
                     auto id = identity_for(k, kPackage);
                     // A missing trusted comment prefix is an error of form, with a different code
                     // from a comment whose text was altered.
                     id.signature = support::encode_base64(
                         replace_line(k.signature_text(kPackage), 2, "untrusted comment: swapped"));
                     return id;
                   },
                   kPackage, "update_signature_invalid"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Minisign, ReadsCrlfLinesAndRefusesExtraLines) {
  TestKey key;
  std::string text = key.public_key_text();
  std::string crlf;
  // Turns each line feed into a carriage return and line feed, leaving the rest of the key text as
  // it was.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(minisign::parse_public_key(crlf).ok());
  // The key text has two lines; a third one makes the parser refuse it even though the first two
  // are good.
  EXPECT_FALSE(minisign::parse_public_key(text + "extra\n").ok());
}

// --- Identity -------------------------------------------------------------

TEST(ArtifactIdentity, JsonFormAndIdAreStable) {
  ArtifactIdentity id{"1.2.3", "t", "macos", "aarch64", "s\"ig", "pk"};
  EXPECT_EQ(
      id.to_json(),
      R"({"version":"1.2.3","target":"t","os":"macos","arch":"aarch64","signature":"s\"ig","public_key":"pk"})");
  // SHA-256 of the compact form above, computed independently.
  EXPECT_EQ(id.id(), "fb7d67ff25d04feb5b6bf1ff767a3c8d170a196f4f6d45109f04b36a357cc1f2");
  // Changing one field must change the id, since the id is a hash over the whole JSON form.
  auto other_arch = id;
  other_arch.arch = "x86_64";
  EXPECT_NE(id.id(), other_arch.id());
}

TEST(ArtifactIdentity, ReadsObjectAnyOrderOrArrayOnly) {
  ArtifactIdentity want{"v", "t", "o", "a", "s", "p"};
  // Writing and reading back must give an equal identity. The next case shuffles the keys and adds
  // an unknown one, x, which is ignored.
  EXPECT_EQ(*ArtifactIdentity::from_json(want.to_json()), want);
  EXPECT_EQ(
      *ArtifactIdentity::from_json(
          R"({"public_key":"p","arch":"a","x":1,"signature":"s","os":"o","target":"t","version":"v"})"),
      want);
  // The array form has no names, so its order is fixed: version, target, os, arch, signature,
  // public key.
  EXPECT_EQ(*ArtifactIdentity::from_json(R"(["v","t","o","a","s","p"])"), want);
  // Refused in turn: five and seven elements, a missing public key, a number for the version, a
  // bare string, cut-off JSON and a repeated key.
  for (const char *bad :
       {R"(["v","t","o","a","s"])", R"(["v","t","o","a","s","p","q"])",
        R"({"version":"v","target":"t","os":"o","arch":"a","signature":"s"})",
        R"({"version":1,"target":"t","os":"o","arch":"a","signature":"s","public_key":"p"})",
        R"("text")", "{", R"({"version":"v","version":"v"})"})
    EXPECT_FALSE(ArtifactIdentity::from_json(bad).ok()) << bad;
}

// --- Cache ----------------------------------------------------------------

class CacheTest : public ::testing::Test {
 protected:
  // The fixture does not create this directory, so a test starts with no cache at all and store
  // has to make it.
  fs::path dir() const { return tmp_.path() / "desktop-updater-v1"; }
  testlib::TempDir tmp_;
  TestKey key_;
};

TEST_F(CacheTest, StoreThenLoadGivesThePackageWithPrivateFiles) {
  UpdateCache cache(dir());
  auto id = identity_for(key_, kPackage);
  ASSERT_TRUE(cache.store(id, kPackage).ok());
  EXPECT_EQ(files_in(dir()), (std::vector<std::string>{"manifest.json", "package"}));
  // Masking with all keeps just the permission bits; the result must be exactly 0600, with nothing
  // for group or others.
  EXPECT_EQ(fs::status(dir() / "package").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The manifest is the identity's JSON byte for byte, the same text that the id is hashed from.
  EXPECT_EQ(testlib::read_file(dir() / "manifest.json"), id.to_json());
  // A load has three outcomes: an error, success with no package, and success with one. Hence the
  // separate checks of ok and has_value, and the double dereference below.
  auto loaded = cache.load(id);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(contents(**loaded), kPackage);
}

// Packages larger than one read, with the change in the last byte, in both signature forms.
TEST_F(CacheTest, LoadVerifiesThePackageFileAcrossReadsInBothForms) {
  // 3 MiB and 17 bytes, so the file does not end on a round block.
  std::string big(3 * (1 << 20) + 17, '\0');
  // The pattern repeats every 251 bytes, which does not divide 1 MiB, so blocks read twice or out
  // of order change the data: byte 0 is 0, while the byte at 1 MiB is 192.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  for (bool prehashed : {true, false}) {
    UpdateCache cache(dir());
    auto id = identity_for(key_, big, prehashed);
    ASSERT_TRUE(cache.store(id, big).ok());
    auto loaded = cache.load(id);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ((*loaded)->size, big.size());
    EXPECT_EQ(contents(**loaded), big);

    auto tampered = big;
    // Flipping one bit in the last byte keeps the size, so the refusal depends on the final bytes
    // reaching the verifier.
    tampered.back() ^= 1;
    // Written past the cache, straight over the stored file, so the manifest still names the good
    // signature.
    testlib::write_file(dir() / "package", tampered);
    auto refused = cache.load(id);
    ASSERT_FALSE(refused.ok()) << prehashed;
    EXPECT_EQ(refused.error(), "update_signature_verification_failed");
    EXPECT_TRUE(files_in(dir()).empty());
  }
}

// A small package is read on the loading thread, a large one through the
// reader's ring: both accept the same package and refuse the same changes
// (first, middle and last byte, a byte cut off, a byte added), in both forms.
TEST_F(CacheTest, DirectAndRingReadsAcceptAndRefuseAlike) {
  std::string package(2 * (1 << 20) + 4099, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 131 % 251);
  // The first three keep the length and the last two change it by one byte, so both content and
  // size changes are covered.
  const std::vector<std::function<std::string(std::string)>> tamperings = {
      [](std::string p) { p.front() ^= 1; return p; },
      [](std::string p) { p[p.size() / 2] ^= 0x80; return p; },
      [](std::string p) { p.back() ^= 1; return p; },
      [](std::string p) { p.pop_back(); return p; },
      [](std::string p) { return p + "x"; },
  };
  for (bool prehashed : {true, false}) {
    auto id = identity_for(key_, package, prehashed);
    // With a limit of 0 the 2101251-byte package is over it and goes through the ring; with 1 GiB
    // it is under it and is read directly.
    for (std::uint64_t direct_max : {std::uint64_t{0}, std::uint64_t{1} << 30}) {
      SCOPED_TRACE(std::string(prehashed ? "prehashed" : "legacy") +
                   (direct_max ? ", direct" : ", ring"));
      UpdateCache cache(dir(), available_space, direct_max);
      ASSERT_TRUE(cache.store(id, package).ok());
      auto loaded = cache.load(id);
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      ASSERT_TRUE(loaded->has_value());
      EXPECT_EQ((*loaded)->size, package.size());
      EXPECT_EQ(contents(**loaded), package);
      for (std::size_t t = 0; t < tamperings.size(); ++t) {
        // Stored anew for each change, because the refusal before it emptied the directory.
        ASSERT_TRUE(cache.store(id, package).ok());
        testlib::write_file(dir() / "package", tamperings[t](package));
        auto refused = cache.load(id);
        ASSERT_FALSE(refused.ok()) << "tampering " << t;
        EXPECT_EQ(refused.error(), "update_signature_verification_failed") << "tampering " << t;
        EXPECT_TRUE(files_in(dir()).empty()) << "tampering " << t;
      }
    }
  }
}

TEST_F(CacheTest, EmptyCacheAndLeftoverPartialsLoadNothing) {
  UpdateCache cache(dir());
  auto id = identity_for(key_, kPackage);
  // The directory does not exist yet, and that counts as an empty cache, not as a read error.
  auto nothing = cache.load(id);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing->has_value());
  fs::create_directories(dir());
  // Both partial names stand for a store that stopped midway. Load must not take them for an
  // entry, and it removes them.
  testlib::write_file(dir() / "package.partial", "half");
  testlib::write_file(dir() / "manifest.partial", "half");
  nothing = cache.load(id);
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing->has_value());
  EXPECT_TRUE(files_in(dir()).empty());
}

TEST_F(CacheTest, LeftoverPartialDoesNotBlockAStore) {
  UpdateCache cache(dir());
  fs::create_directories(dir());
  testlib::write_file(dir() / "package.partial", "half");
  auto id = identity_for(key_, kPackage);
  ASSERT_TRUE(cache.store(id, kPackage).ok());
  // The exact list also shows that no partial file is left behind after a finished store.
  EXPECT_EQ(files_in(dir()), (std::vector<std::string>{"manifest.json", "package"}));
}

TEST_F(CacheTest, OtherIdentityOrUnreadableManifestClearsAndLoadsNothing) {
  UpdateCache cache(dir());
  auto id = identity_for(key_, kPackage);
  // Three ways to make the entry unusable without a read error: another identity, a manifest that
  // is not JSON, and a missing package.
  for (auto mangle : std::vector<std::function<void()>>{
           [] {},  // identity differs only in version
           [this] { testlib::write_file(dir() / "manifest.json", "{not json"); },
           [this] { fs::remove(dir() / "package"); }}) {
    ASSERT_TRUE(cache.store(id, kPackage).ok());
    mangle();
    auto expected = id;
    // Only the first case still has both a package and a readable manifest, so only there is
    // another version asked for. The other two ask for the stored identity, which leaves the
    // damage as the sole reason for finding nothing.
    if (fs::exists(dir() / "package") &&
        ArtifactIdentity::from_json(testlib::read_file(dir() / "manifest.json")))
      expected.version = "2.0.1";
    auto loaded = cache.load(expected);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_FALSE(loaded->has_value());
    EXPECT_TRUE(files_in(dir()).empty());
    // A second load finds no files and still answers nothing.
    loaded = cache.load(id);
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded->has_value());
  }
}

TEST_F(CacheTest, TamperedPackageOnDiskIsRejectedAndCleared) {
  UpdateCache cache(dir());
  auto id = identity_for(key_, kPackage);
  ASSERT_TRUE(cache.store(id, kPackage).ok());
  auto tampered = kPackage;
  // Replaces the final newline, so the length stays the same and only the signature can show the
  // change.
  tampered.back() = '!';
  testlib::write_file(dir() / "package", tampered);
  auto loaded = cache.load(id);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "update_signature_verification_failed");
  EXPECT_TRUE(files_in(dir()).empty());
}

TEST_F(CacheTest, StoreRefusesABadSignatureAndKeepsTheOldEntry) {
  UpdateCache cache(dir());
  auto id = identity_for(key_, kPackage);
  ASSERT_TRUE(cache.store(id, kPackage).ok());
  // The signature was made without the tail. Store must verify before it touches the directory, or
  // the failed call would destroy the good entry checked below.
  auto status = cache.store(id, kPackage + "tail");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "update_signature_verification_failed");
  EXPECT_EQ(testlib::read_file(dir() / "package"), kPackage);
}

TEST_F(CacheTest, SpaceCheckKeepsA64KiBMargin) {
  auto id = identity_for(key_, kPackage);
  ASSERT_TRUE(UpdateCache(dir()).store(id, kPackage).ok());
  for (std::uint64_t margin : {65535u, 65536u}) {
    // The injected function reports free space in place of the real disk. For the 31-byte package,
    // 31 + 65535 bytes is one too few and 31 + 65536 is just enough.
    UpdateCache cache(
        dir(), [&](const fs::path &) -> Result<std::uint64_t> { return kPackage.size() + margin; });
    auto status = cache.store(id, kPackage);
    if (margin == 65535u) {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), "update_cache_no_space");
      // The clear comes after the space check: the old entry is still there.
      EXPECT_EQ(files_in(dir()), (std::vector<std::string>{"manifest.json", "package"}));
    } else {
      EXPECT_TRUE(status.ok()) << status.error();
    }
  }
  // When the space query itself fails, store hands back that error, not the no-space code.
  UpdateCache failing(dir(), [](const fs::path &) -> Result<std::uint64_t> {
    return fail("update_cache_write_failed");
  });
  EXPECT_EQ(failing.store(id, kPackage).error(), "update_cache_write_failed");
}

TEST_F(CacheTest, DirectoryThatCannotBeMadeGivesWriteFailed) {
  // A plain file as the parent makes creating the directory fail whatever rights the test runs
  // with.
  testlib::write_file(tmp_.path() / "file", "x");
  UpdateCache cache(tmp_.path() / "file" / "desktop-updater-v1");
  auto status = cache.store(identity_for(key_, kPackage), kPackage);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "update_cache_write_failed");
}

TEST_F(CacheTest, ManifestThatCannotBeReadIsAReadErrorThatKeepsTheEntry) {
  UpdateCache cache(dir());
  auto id = identity_for(key_, kPackage);
  ASSERT_TRUE(cache.store(id, kPackage).ok());
  fs::remove(dir() / "manifest.json");
  // A directory by this name exists but cannot be read as a file. Unlike bad JSON, which clears
  // the entry, this is an error and the package stays.
  fs::create_directory(dir() / "manifest.json");
  auto loaded = cache.load(id);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "update_cache_read_failed");
  EXPECT_EQ(files_in(dir()), (std::vector<std::string>{"manifest.json", "package"}));
  // Clearing cannot unlink a directory either: the remove code.
  EXPECT_EQ(cache.clear().error(), "update_cache_remove_failed");
}

// A FIFO in a cache file's place has no writer: opening it must not wait for one.
TEST_F(CacheTest, AFifoInPlaceOfACacheFileIsAReadErrorNotAWait) {
  for (const char *name : {"manifest.json", "package"}) {
    UpdateCache cache(dir());
    auto id = identity_for(key_, kPackage);
    ASSERT_TRUE(cache.store(id, kPackage).ok());
    // The package is replaced as well as the manifest, since load opens both files and either open
    // could block.
    fs::remove(dir() / name);
    ASSERT_EQ(::mkfifo((dir() / name).c_str(), 0600), 0);
    auto loaded = cache.load(id);
    ASSERT_FALSE(loaded.ok()) << name;
    EXPECT_EQ(loaded.error(), "update_cache_read_failed") << name;
    EXPECT_EQ(files_in(dir()), (std::vector<std::string>{"manifest.json", "package"})) << name;
    // A FIFO can be unlinked, unlike the directory in the test above, so clear succeeds and the
    // next name starts from an empty cache.
    ASSERT_TRUE(cache.clear().ok());
  }
}

}  // namespace
}  // namespace ostrel::desktop_update_cache
