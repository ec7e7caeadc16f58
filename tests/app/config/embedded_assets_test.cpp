/*
 * Checks the embedded web files against the sources in dist: contents, exact lookup, stored hashes
 * and the index that gives each key its slot. Expected values are recomputed from the files on
 * disk, so the tests follow a change to the web folder once the table is rebuilt. Fixture tables
 * supply what dist may lack, such as empty and binary files. The index tests use generated keys
 * and need no files.
 */
#include "app/config/embedded_assets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <regex>
#include <set>

#include "table_fixture.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::embedded_assets {
namespace {

namespace fs = std::filesystem;

std::string sha256_source(const std::string &bytes) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  unsigned char b64[64];
  const int len = EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char *>(b64), static_cast<std::size_t>(len)) +
         "'";
}

// Builds the keys as the table has them: a leading slash, then the path relative to dist with
// forward slashes. Directory order is unspecified, so callers must not depend on the order of the
// result.
std::vector<std::pair<std::string, fs::path>> dist_files() {
  std::vector<std::pair<std::string, fs::path>> out;
  const fs::path root = testlib::source_dir() / "dist";
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      out.emplace_back("/" + fs::relative(e.path(), root).generic_string(), e.path());
  return out;
}

TEST(EmbeddedAssets, EveryWebFileIsServedByteForByte) {
  const AssetSource assets;
  const auto files = dist_files();
  // With an empty folder the loop below would check nothing and still pass.
  ASSERT_FALSE(files.empty());
  // Equal counts, together with every file being found below, rule out table entries that have no
  // file.
  EXPECT_EQ(assets.entries().size(), files.size());
  for (const auto &[key, path] : files) {
    auto bytes = assets.get(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, testlib::read_file(path)) << key;
    // Every file has to be stored smaller than it is, so an empty file added to dist would fail
    // here, no size being below 0.
    EXPECT_LT(assets.find(key)->compressed.size(), bytes->size()) << key;
  }
}

TEST(EmbeddedAssets, LookupIsExactAndCaseSensitive) {
  const AssetSource assets;
  // Nothing is normalised at this level: "", "/" and "index.html" miss here, although resolve
  // turns them into the entry page.
  for (std::string_view miss : {"/INDEX.html", "/Index.html", "index.html", "/index.html ",
                                "/index.htm", "//index.html", "", "/"})
    EXPECT_FALSE(assets.get(miss).has_value()) << miss;
  EXPECT_TRUE(assets.get("/index.html").has_value());
}

TEST(EmbeddedAssets, EmptyAndBinaryFilesRoundTrip) {
  std::string binary;
  // 131 is odd, so each run of 256 steps yields every byte value once, zero included, and 4096
  // bytes hold 16 such runs.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 131) & 0xff);
  const testing_assets::TableFixture fixture(
      testing_assets::Files{{"/empty.txt", ""}, {"/blob.bin", binary}});
  const AssetSource assets(fixture.table());
  // An empty file is found with empty contents, which differs from the missing result for an
  // unknown key.
  EXPECT_EQ(assets.get("/empty.txt"), std::optional<std::string>(""));
  EXPECT_EQ(assets.get("/blob.bin"), std::optional<std::string>(binary));
  EXPECT_FALSE(assets.get("/other").has_value());
}

TEST(EmbeddedAssets, HashesEqualIndependentDigests) {
  const AssetSource assets;
  std::set<std::string> expected_scripts;
  for (const auto &[key, path] : dist_files())
    if (key.ends_with(".js")) expected_scripts.insert(sha256_source(testlib::read_file(path)));
  const std::set<std::string> scripts(assets.script_hashes().begin(), assets.script_hashes().end());
  EXPECT_EQ(scripts, expected_scripts);
  // The sets ignore order and repeats; the equal count adds that the list holds no hash twice.
  EXPECT_EQ(assets.script_hashes().size(), expected_scripts.size());

  // The entry page has exactly one inline script.
  const std::string html = testlib::read_file(testlib::source_dir() / "dist" / "index.html");
  // [\s\S] also matches newlines, which a dot would not, and the lazy *? stops at the first
  // closing tag. Only a bare <script> tag matches, so scripts with attributes are passed over.
  const std::regex inline_script("<script>([\\s\\S]*?)</script>");
  std::vector<std::string> bodies;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), inline_script);
       it != std::sregex_iterator(); ++it)
    bodies.push_back((*it)[1]);
  ASSERT_EQ(bodies.size(), 1u);
  const auto page = assets.page_hashes("/index.html");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], sha256_source(bodies[0]));
  EXPECT_TRUE(assets.page_hashes("/console.js").empty());
  EXPECT_TRUE(assets.page_hashes("/nothing").empty());
}

TEST(AssetIndex, PlacesManyKeysEachInItsOwnSlot) {
  for (std::size_t n : {1u, 2u, 7u, 346u, 1000u}) {
    std::vector<std::string> names;
    // Multiplying by a constant keeps the names distinct while spreading their numbers, so 1 gives
    // chunk-7919 and 2 gives chunk-15838.
    for (std::size_t i = 0; i < n; ++i)
      names.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
    std::vector<std::string_view> keys(names.begin(), names.end());
    auto index = build_index(keys);
    ASSERT_TRUE(index.has_value()) << n;
    ASSERT_EQ(index->slot_to_key.size(), n);
    std::vector<std::size_t> seen(n, 0);
    // Counts how often each key appears among the slots. With n slots and n keys, a count of 1 for
    // each key means that none is lost or placed twice.
    for (std::size_t slot = 0; slot < n; ++slot) ++seen[index->slot_to_key[slot]];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1u), static_cast<long>(n));
    for (std::size_t k = 0; k < n; ++k) {
      // The lookup must use the seed and pairs of this very build and the same n, or the slot
      // would belong to another arrangement.
      auto slot = candidate_slot(keys[k], index->seed, index->pairs, n);
      ASSERT_TRUE(slot.has_value());
      EXPECT_EQ(index->slot_to_key[*slot], k) << keys[k];
    }
  }
}

TEST(AssetIndex, EmptyAndDuplicateKeySets) {
  auto empty = build_index({});
  ASSERT_TRUE(empty.has_value());
  // An index without keys is valid, but with zero slots there is none to offer, so the lookup
  // gives nothing.
  EXPECT_FALSE(candidate_slot("/x", empty->seed, empty->pairs, 0).has_value());
  // Equal keys hash alike under any seed, so they can never get separate slots and the build has
  // to give up.
  const std::vector<std::string_view> dup = {"/a", "/a"};
  EXPECT_FALSE(build_index(dup).has_value());
}

}  // namespace
}  // namespace ostrel::embedded_assets
