// Publishing shims and Skills: markers, refusals, digests and replacement.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/json/json.hpp"
#include "testlib/deep_tree.hpp"
#include "testlib/testlib.hpp"
#include "platform/process.hpp"
#include "server/runtime_control_store.hpp"
#include "workbench/packages/registry.hpp"
#include "workbench/sidecars/shims_skills.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;

// Publishes a small package into a throwaway home and checks what lands on disk and what is
// refused. SetUp writes the package under dir/pkg, manifest() says which parts of it to publish,
// and publish_managed_assets gets both with dir/home as the target. The tests then read back the
// bin link, the Skill copy, the marker files and the skills/.staging area. Several tests publish
// more than once into the same home, so a later call depends on what the earlier ones left there.
class RunShimsSkillsTest : public ::testing::Test {
 protected:
  fs::path home() const { return dir / "home"; }
  fs::path package() const { return dir / "pkg"; }

  // Builds the manifest in memory only. A Skill entry points below skills/ and has no expected
  // digest, so a test that wants the digest check sets content_sha256 itself. Only "notes" has
  // files behind it, from SetUp.
  WorkbenchPackageManifest manifest(bool cli, std::vector<std::string> skills = {}) {
    WorkbenchPackageManifest m;
    if (cli) m.cli = WorkbenchCliManifest{"bin/tool", "wb-tool"};
    for (const auto &s : skills) m.skills.push_back({"skills/" + s, s, std::nullopt});
    return m;
  }

  void SetUp() override {
    fs::create_directories(package() / "bin");
    // The nested ref folder lets a test tell a full copy of the tree from one that takes only the
    // top level.
    fs::create_directories(package() / "skills" / "notes" / "ref");
    testlib::write_file(package() / "bin" / "tool", "#!/bin/sh\n");
    testlib::write_file(package() / "skills" / "notes" / "SKILL.md", "# notes\n");
    testlib::write_file(package() / "skills" / "notes" / "ref" / "a.txt", "a");
  }

  // Holds both the package and the home. gtest makes a new fixture object for each test, so
  // nothing published carries over from one test to the next.
  testlib::TempDir dir;
};

TEST_F(RunShimsSkillsTest, NothingToPublish) {
  auto assets = publish_managed_assets(home(), "wb-1", "1.0.0", package(), manifest(false));
  ASSERT_TRUE(assets.ok()) << assets.error();
  EXPECT_FALSE(assets->cli.has_value());
  EXPECT_TRUE(assets->skills.empty());
}

TEST_F(RunShimsSkillsTest, PublishesShimAndSkillWithSortedMarkers) {
  auto assets = publish_managed_assets(home(), "wb-1", "1.0.0", package(), manifest(true, {"notes"}));
  ASSERT_TRUE(assets.ok()) << assets.error();
  ASSERT_TRUE(assets->cli.has_value());
  EXPECT_EQ(assets->cli->target_path, (home() / "bin" / "wb-tool").string());
  EXPECT_EQ(assets->cli->status, "published");
  EXPECT_TRUE(fs::is_symlink(home() / "bin" / "wb-tool"));
  // Compared with the canonical path because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(fs::read_symlink(home() / "bin" / "wb-tool"), fs::canonical(package() / "bin" / "tool"));

  auto marker = support::json::Value::parse(testlib::read_file(home() / "bin" / ".wb-tool.veltan-managed-cli.json"));
  std::vector<std::string> keys;
  for (auto it = marker.begin(); it != marker.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("kind", "managedBy", "record", "version", "workbenchId"));
  std::vector<std::string> record_keys;
  for (auto it = marker["record"].begin(); it != marker["record"].end(); ++it) record_keys.push_back(it.key());
  EXPECT_THAT(record_keys, ::testing::ElementsAre("shimName", "source", "status", "targetPath", "updatedAt"));
  EXPECT_EQ(marker["kind"], "workbench-cli");
  EXPECT_EQ(marker["managedBy"], "veltan-desktop-workbench-installer");

  ASSERT_EQ(assets->skills.size(), 1u);
  EXPECT_EQ(testlib::read_file(home() / "skills" / "notes" / "ref" / "a.txt"), "a");
  EXPECT_TRUE(fs::exists(home() / "skills" / "notes" / kSkillMarkerName));
  // 32 bytes of SHA-256 at two hex digits each.
  EXPECT_EQ(assets->skills[0].content_sha256.size(), 64u);
  EXPECT_FALSE(fs::exists(home() / "skills" / ".staging" / "notes")) << "no staging left";
}

TEST_F(RunShimsSkillsTest, DigestOrdersPathsByComponent) {
  // Names chosen so that two sort orders disagree. As plain strings "a-b" comes before "a/b",
  // because '-' (0x2D) is less than '/' (0x2F). By component, "a" is compared with "a-b" and is
  // the shorter prefix, so a/b comes first.
  fs::create_directories(dir / "s" / "a");
  testlib::write_file(dir / "s" / "a-b", "1");
  testlib::write_file(dir / "s" / "a" / "b", "2");
  auto files = skill_files(dir / "s").value();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].relative, fs::path("a/b"));
  // Each file feeds its relative path, a NUL, its content and another NUL, 12 bytes here in all.
  // The NULs are added as single chars, since a "\0" string literal would append nothing.
  std::string fed = std::string("a/b") + '\0' + "2" + '\0' + "a-b" + '\0' + "1" + '\0';
  EXPECT_EQ(skill_content_sha256(dir / "s").value(), runtime_control_store::sha256_hex(fed));
}

TEST_F(RunShimsSkillsTest, RefusalsAndMismatches) {
  // The steps build on each other: this first publish succeeds and leaves a notes copy owned by
  // wb-1, which the later refusals need.
  auto upper = manifest(false, {"notes"});
  upper.skills[0].content_sha256 = skill_content_sha256(package() / "skills" / "notes").value();
  for (auto &c : *upper.skills[0].content_sha256) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(publish_managed_assets(home(), "wb-1", "1.0.0", package(), upper).ok()) << "case is ignored";

  auto wrong = manifest(false, {"notes"});
  wrong.skills[0].content_sha256 = std::string(64, '0');
  // wb-1 already owns the published notes, so ownership does not stand in the way and the digest
  // alone decides.
  EXPECT_EQ(publish_managed_assets(home(), "wb-1", "1.0.0", package(), wrong).error(),
            "managed Workbench Skill notes SHA-256 mismatch");

  // The source is the same package as before; only the Workbench id differs from the one in the
  // marker.
  EXPECT_EQ(publish_managed_assets(home(), "wb-2", "1.0.0", package(), manifest(false, {"notes"})).error(),
            "refusing to overwrite Workbench Skill " + (home() / "skills" / "notes").string() +
                " managed by different Workbench");

  // The publishes so far had no CLI part, so the folder is made here to hold a plain file without
  // a marker.
  fs::create_directories(home() / "bin");
  testlib::write_file(home() / "bin" / "wb-tool", "user's own");
  EXPECT_EQ(publish_managed_assets(home(), "wb-1", "1.0.0", package(), manifest(true)).error(),
            "refusing to overwrite unmanaged Workbench CLI shim " + (home() / "bin" / "wb-tool").string());
  EXPECT_EQ(testlib::read_file(home() / "bin" / "wb-tool"), "user's own");

  // The link enters the source after a good publish of the same Skill, so the refusal comes while
  // an older copy is in place and must not cost that copy.
  fs::create_symlink("/etc", package() / "skills" / "notes" / "link");
  EXPECT_EQ(publish_managed_assets(home(), "wb-1", "1.0.0", package(), manifest(false, {"notes"})).error(),
            "managed Workbench Skill must not contain symlinks");
  EXPECT_EQ(testlib::read_file(home() / "skills" / "notes" / "ref" / "a.txt"), "a") << "published copy kept";
}

// A crash or a full disk between the link and its marker left the shim of
// this Workbench without a marker: the next publish heals it. A marker-less
// link anywhere else is still not ours.
TEST_F(RunShimsSkillsTest, AShimLeftWithoutItsMarkerIsHealedByTheNextPublish) {
  // Unlike package(), this is the folder where an installed wb-1 1.0.0 belongs. Healing depends on
  // it: the link's target is what tells this Workbench's own shim from a foreign one once the
  // marker is gone.
  const auto own = installed_package_dir(home(), "wb-1", "1.0.0");
  fs::create_directories(own / "bin");
  testlib::write_file(own / "bin" / "tool", "#!/bin/sh\n");
  const auto shim = home() / "bin" / "wb-tool";
  const auto marker = home() / "bin" / ".wb-tool.veltan-managed-cli.json";
  ASSERT_TRUE(publish_managed_assets(home(), "wb-1", "1.0.0", own, manifest(true)).ok());
  fs::remove(marker);
  auto healed = publish_managed_assets(home(), "wb-1", "1.0.0", own, manifest(true));
  ASSERT_TRUE(healed.ok()) << healed.error();
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(fs::read_symlink(shim), fs::canonical(own / "bin" / "tool"));

  // Near misses for that target check. wb-10 and wb-1-x both begin with wb-1, so a bare prefix
  // comparison would take them for its own. None of the targets exist, so the path in the link has
  // to decide.
  for (const fs::path &target : {installed_package_dir(home(), "wb-10", "1.0.0") / "bin" / "tool",
                             installed_package_dir(home(), "wb-2", "1.0.0") / "bin" / "tool",
                             home() / "workbenches" / "packages" / "wb-1-x" / "tool", dir / "elsewhere" / "tool"}) {
    SCOPED_TRACE(target.string());
    // create_symlink throws if the shim is still there. Removing a missing marker just returns
    // false, and removing the shim takes the link, not its target.
    fs::remove(marker);
    fs::remove(shim);
    fs::create_symlink(target, shim);
    EXPECT_EQ(publish_managed_assets(home(), "wb-1", "1.0.0", own, manifest(true)).error(),
              "refusing to overwrite unmanaged Workbench CLI shim " + shim.string());
    EXPECT_EQ(fs::read_symlink(shim), target);
  }
}

TEST_F(RunShimsSkillsTest, AnEarlierVersionsAssetsAreReplaced) {
  ASSERT_TRUE(publish_managed_assets(home(), "wb-1", "1.0.0", package(), manifest(true, {"notes"})).ok());
  // Changed in place between the publishes, so reading "new" back proves a fresh copy. The
  // manifest names no digest, so the new content is accepted.
  testlib::write_file(package() / "skills" / "notes" / "ref" / "a.txt", "new");
  auto again = publish_managed_assets(home(), "wb-1", "2.0.0", package(), manifest(true, {"notes"}));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(testlib::read_file(home() / "skills" / "notes" / "ref" / "a.txt"), "new");
  auto marker = support::json::Value::parse(testlib::read_file(home() / "skills" / "notes" / kSkillMarkerName));
  EXPECT_EQ(marker["version"], "2.0.0");
  // is_empty throws on a missing path, so the staging folder itself has to remain.
  EXPECT_TRUE(fs::is_empty(home() / "skills" / ".staging")) << "the previous copy is gone once replaced";
}

// A Skill deeper than the descriptor limit is digested, copied and replaced
// like any other.
// A publish cut short by a crash leaves its folders in the staging area; the
// next publish removes those whose process is gone, and nothing else.
TEST_F(RunShimsSkillsTest, StagingLeftByAPublisherThatIsGoneIsRemoved) {
  // A child that ran and was waited for gives a pid that no longer names a process. Without the
  // wait it would stay a zombie and its pid would still count as existing.
  platform::SpawnOptions options;
  options.program = "/bin/true";
  auto child = platform::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();
  const auto gone = std::to_string(child->pid());
  ASSERT_TRUE(child->wait().ok());
  const auto self = std::to_string(::getpid());
  const auto staging = home() / "skills" / ".staging";
  // The pid is the second field from the end. It has to be found from that side, as "my-skill" has
  // a dash of its own.
  const std::vector<std::string> removed = {"notes-" + gone + "-1", "notes-previous-" + gone + "-2",
                                            "my-skill-" + gone + "-3"};
  // Each name misses one condition: the pid of this live test, the live pid 1, no pid at all, a
  // pid that is no number, and an empty Skill name.
  const std::vector<std::string> kept = {"notes-" + self + "-4", "notes-1-5", "odd", "notes-x-6",
                                         "-" + gone + "-7"};
  for (const auto &name : removed) {
    fs::create_directories(staging / name);
    testlib::write_file(staging / name / "SKILL.md", "left");
  }
  for (const auto &name : kept) fs::create_directories(staging / name);
  // Carries the dead pid in the right place, so only being a plain file keeps it.
  testlib::write_file(staging / ("file-" + gone + "-8"), "not a folder");
  // A link is never followed: what it points at stays.
  fs::create_directories(dir / "elsewhere");
  testlib::write_file(dir / "elsewhere" / "keep", "keep");
  fs::create_directory_symlink(dir / "elsewhere", staging / ("link-" + gone + "-9"));

  auto assets = publish_managed_assets(home(), "wb-1", "1.0.0", package(), manifest(false, {"notes"}));
  ASSERT_TRUE(assets.ok()) << assets.error();
  for (const auto &name : removed) EXPECT_FALSE(fs::exists(staging / name)) << name;
  for (const auto &name : kept) EXPECT_TRUE(fs::exists(staging / name)) << name;
  EXPECT_TRUE(fs::exists(staging / ("file-" + gone + "-8")));
  EXPECT_TRUE(fs::is_symlink(staging / ("link-" + gone + "-9")));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "keep"));
  EXPECT_EQ(testlib::read_file(home() / "skills" / "notes" / "SKILL.md"), "# notes\n");
}

TEST_F(RunShimsSkillsTest, ASkillDeeperThanTheDescriptorLimitIsPublishedAndReplaced) {
  // 200 nested folders against a limit of 64: a walk that kept one descriptor open per level would
  // run out well before the bottom.
  testlib::DeepChain chain(package() / "skills" / "notes" / "ref", 200);
  const fs::path deep = fs::path("ref") / testlib::DeepChain::relative(200) / "bottom.txt";
  // The first round publishes into an empty home; the second must also clear away the deep copy
  // the first one left.
  for (const std::string version : {"1.0.0", "2.0.0"}) {
    testlib::write_file(package() / "skills" / "notes" / deep, version);
    Result<PublishedAssets> assets = fail("not run");
    {
      // The block keeps the limit to the publish call, so the checks below run without it.
      testlib::DescriptorLimit limit(64);
      assets = publish_managed_assets(home(), "wb-1", version, package(), manifest(false, {"notes"}));
    }
    ASSERT_TRUE(assets.ok()) << version << ": " << assets.error();
    EXPECT_EQ(testlib::read_file(home() / "skills" / "notes" / deep), version);
    EXPECT_TRUE(fs::is_empty(home() / "skills" / ".staging")) << version;
  }
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
