/*
 * Checks the rules for the single fields of a package request and then for whole install, ensure
 * and authentication requests. Most tests walk a table of values with exact error messages,
 * placing lengths and sizes directly on their limits and one beyond. Where a request breaks two
 * rules at once, the expected message fixes the order of the checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host_target.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "support/json/json.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/request_checks.hpp"

namespace wb = ostrel::workbench_sidecar_installer;

namespace {

struct TextCase {
  std::string value;
  std::string error;  // empty: accepted
};

TEST(PkgFields, PackageSegment) {
  // The length limit is 128: that many characters pass and 129 fail. A single or double dot would
  // name a folder and not a version, so both are refused although dots are allowed within a
  // segment.
  const TextCase cases[] = {
      {"1.0.0-beta_2", ""},
      {".a", ""},
      {"a.", ""},
      {std::string(128, 'a'), ""},
      {"1.0.0+build", "version contains unsupported characters"},
      {"caf\xc3\xa9", "version contains unsupported characters"},
      {"a/b", "version contains unsupported characters"},
      {"", "version is not a valid package segment"},
      {".", "version is not a valid package segment"},
      {"..", "version is not a valid package segment"},
      {std::string(129, 'a'), "version is not a valid package segment"},
  };
  for (const auto &c : cases) {
    auto status = wb::validate_package_segment(c.value, "version");
    // An accepted value gives an empty error, so this line covers both outcomes.
    EXPECT_EQ(status.error(), c.error) << c.value;
  }
}

TEST(PkgFields, RelativePackagePath) {
  // A single dot or an empty segment is accepted between names, but a path may not begin with "./"
  // if a name follows. Any ".." joined to another segment is refused, even in "bin/../tool", which
  // would stay inside the package. Blanks alone count as no path.
  const TextCase cases[] = {
      {"bin/./tool", ""},
      {"bin//tool", ""},
      {"tool", ""},
      {"./tool", "p must not escape the package root"},
      {"bin/../tool", "p must not escape the package root"},
      {"..", "p must name a file"},
      {"a/..", "p must not escape the package root"},
      {"bin\\tool", "p must be a relative package path"},
      {"", "p must be a relative package path"},
      {"   ", "p must be a relative package path"},
      {"/tool", "p must not be absolute"},
      {".", "p must name a file"},
      {"./", "p must name a file"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(wb::validate_relative_package_path(c.value, "p").error(), c.error) << c.value;
}

TEST(PkgFields, DigestSkillNameAndEnv) {
  const std::string digest_error = "packageSha256 must be a 64 character hex SHA-256 digest";
  // Upper and lower case may be mixed within one digest.
  EXPECT_TRUE(wb::validate_sha256_hex(std::string(32, 'a') + std::string(32, 'F')).ok());
  EXPECT_EQ(wb::validate_sha256_hex(std::string(63, 'a')).error(), digest_error);
  EXPECT_EQ(wb::validate_sha256_hex(std::string(63, 'a') + "g").error(), digest_error);

  // Names may begin with a digit and run to 64 characters; the next list holds the near misses,
  // among them 65 characters and a leading hyphen.
  for (const auto &name : std::vector<std::string>{"notes", "1st", "a-b-c", std::string(64, 'a')})
    EXPECT_TRUE(wb::validate_skill_name(name, "s").ok()) << name;
  for (const auto &name : std::vector<std::string>{"", "-x", "Notes", "a_b", "a.b", std::string(65, 'a')})
    EXPECT_EQ(wb::validate_skill_name(name, "s").error(), "s is not a valid Skill name") << name;

  const std::string reserved = "f conflicts with a reserved sidecar environment variable";
  // The last argument is the one reserved name this field may use. The same name is therefore fine
  // here, and VELTAN_SIDECAR_PORT is refused below where the host variable is expected.
  EXPECT_TRUE(wb::validate_reserved_env("VELTAN_SIDECAR_HOST", "f", "VELTAN_SIDECAR_HOST").ok());
  EXPECT_TRUE(wb::validate_reserved_env("MY_HOST", "f", "VELTAN_SIDECAR_HOST").ok());
  EXPECT_EQ(wb::validate_reserved_env("VELTAN_SIDECAR_PORT", "f", "VELTAN_SIDECAR_HOST").error(),
            reserved);
  EXPECT_EQ(wb::validate_reserved_env("VELTAN_HOME", "f", "VELTAN_SIDECAR_PORT").error(), reserved);
  // This name passes although it shares the prefix of the refused ones, so the prefix alone does
  // not make a name reserved.
  EXPECT_TRUE(wb::validate_reserved_env("VELTAN_SIDECAR_AUTH_STORE_PATH", "f", "X").ok());
}

TEST(PkgFields, BoundedTextSizeAndSyncState) {
  EXPECT_EQ(*wb::validate_bounded_text("  acct \t", "authContext.accountId", 512), "acct");
  // Trimming covers Unicode blanks too: U+3000 in front and the no-break space U+00A0 behind. The
  // literal is split because the letters "ac" would otherwise be read as further digits of the hex
  // escape.
  EXPECT_EQ(*wb::validate_bounded_text("\xe3\x80\x80" "acct\xc2\xa0", "a", 512), "acct");
  EXPECT_EQ(wb::validate_bounded_text("   ", "authContext.accountId", 512).error(),
            "authContext.accountId is required");
  // Length is checked before NUL.
  EXPECT_EQ(wb::validate_bounded_text(std::string("ab\0c", 4), "x", 3).error(), "x is too long");
  // The explicit length of 4 keeps the NUL and the "c" after it in the string. With a limit of 4
  // the length passes, and the NUL is reached.
  EXPECT_EQ(wb::validate_bounded_text(std::string("ab\0c", 4), "x", 4).error(),
            "x must not contain NUL bytes");

  EXPECT_TRUE(wb::validate_declared_package_size(536870912).ok());
  EXPECT_EQ(wb::validate_declared_package_size(536870913).error(),
            "Workbench package exceeds maximum size of 536870912 bytes");

  for (auto state : {"pending", "unknown", "failed", "synced"})
    EXPECT_EQ(*wb::validate_sync_state(state), state);
  // States are matched exactly, with no trimming or change of case, and the message repeats the
  // value as given.
  EXPECT_EQ(wb::validate_sync_state("Synced").error(), "unsupported Workbench syncState=Synced");
  EXPECT_EQ(wb::validate_sync_state(" synced").error(), "unsupported Workbench syncState= synced");
}

// A request that passes every check on the given target, so that each case below has to spoil only
// the fields it is about.
wb::WorkbenchSidecarInstallRequest good_request(const ostrel::platform::HostTarget &target) {
  wb::WorkbenchSidecarInstallRequest r;
  r.workbench_id = "avatar";
  r.workbench_code = "avatar";
  r.version = "1.0.0";
  r.platform = std::string(target.workbench_platform);
  r.arch = std::string(target.workbench_arch);
  r.package_url = "https://pkg.example.com/a.zip";
  r.package_sha256 = std::string(64, 'a');
  r.package_size_bytes = 10;
  return r;
}

TEST(PkgFields, InstallRequestChecksInOrderForEachTarget) {
  for (const auto *target : {&ostrel::platform::kMacosArm64, &ostrel::platform::kLinuxX64}) {
    const std::string host_platform(target->workbench_platform);
    const std::string host_arch(target->workbench_arch);
    EXPECT_TRUE(wb::validate_install_request(good_request(*target), *target).ok());

    // Some mutations break two fields, and the expected error belongs to the one checked first:
    // platform before arch, arch before size, digest before URL.
    struct Case {
      void (*mutate)(wb::WorkbenchSidecarInstallRequest &);
      std::string error;
    };
    const Case cases[] = {
        {[](auto &r) { r.workbench_code = "a b"; }, "workbenchCode contains unsupported characters"},
        {[](auto &r) { r.platform = "win32"; r.arch = "ppc"; },
         "workbench package platform mismatch: descriptor=win32, host=" + host_platform},
        {[](auto &r) { r.arch = "ppc"; r.package_size_bytes = 0; },
         "workbench package arch mismatch: descriptor=ppc, host=" + host_arch},
        {[](auto &r) { r.package_size_bytes = 0; }, "workbench package size must be greater than zero"},
        {[](auto &r) { r.package_size_bytes = 536870913; },
         "Workbench package exceeds maximum size of 536870912 bytes"},
        {[](auto &r) { r.package_size_bytes = 536870912; r.package_url = "http://x"; },
         "Workbench package URL must use https"},
        {[](auto &r) { r.package_sha256 = std::string(63, 'a'); r.package_url = "http://x"; },
         "packageSha256 must be a 64 character hex SHA-256 digest"},
        {[](auto &r) { r.package_url = "https://[::1"; }, ""},
    };
    for (const auto &c : cases) {
      // Each case starts from a fresh request, so no mutation carries over to the next.
      auto r = good_request(*target);
      c.mutate(r);
      auto result = wb::validate_install_request(r, *target);
      // An empty error stands for the malformed URL, not for success. Only the fixed start of that
      // message is compared, since the rest is the parser's own wording.
      if (c.error.empty()) {
        EXPECT_TRUE(result.error().starts_with("Workbench package URL is invalid: ")) << result.error();
      } else {
        EXPECT_EQ(result.error(), c.error);
      }
    }
  }
}

TEST(PkgFields, EnsureRequestNamesTheInstalledValue) {
  wb::WorkbenchSidecarEnsureRequest r{"avatar", "avatar", "1.0.0", "linux", "arm64"};
  // Both platform and host differ in wording from the install check: "installed" replaces
  // "descriptor". The arch arm64 matches this target, so only the platform can fail.
  EXPECT_EQ(wb::validate_ensure_request(r, ostrel::platform::kMacosArm64).error(),
            "workbench package platform mismatch: installed=linux, host=darwin");
  // Here the platform matches, and the check goes on to the arch.
  EXPECT_EQ(wb::validate_ensure_request(r, ostrel::platform::kLinuxX64).error(),
            "workbench package arch mismatch: installed=arm64, host=x64");
}

TEST(PkgFields, AuthContext) {
  wb::WorkbenchSidecarAuthContext context{"  acct  ", std::nullopt, " token "};
  auto validated = wb::validate_sidecar_auth_context(context);
  ASSERT_TRUE(validated.ok()) << validated.error();
  EXPECT_EQ(validated->account_id, "acct");
  EXPECT_EQ(validated->user_token, "token");
  // sha256("token")
  EXPECT_EQ(validated->user_token_sha256,
            "3c469e9d6c5875d37a43f353d4f88e61fcf812c66eee3457465a40b0da4153e0");
  // A session id that was not given stays absent, whereas one made of blanks is an error further
  // down.
  EXPECT_FALSE(validated->device_session_id);
  auto start = wb::new_sidecar_start_context(*validated);
  EXPECT_EQ(start.user_token_sha256, validated->user_token_sha256);

  // The token's limit is 32768 bytes, tested at the limit and one above it.
  context.user_token = std::string(32768, 't');
  EXPECT_TRUE(wb::validate_sidecar_auth_context(context).ok());
  context.user_token = std::string(32769, 't');
  EXPECT_EQ(wb::validate_sidecar_auth_context(context).error(), "authContext.userToken is too long");
  context.user_token = "t";
  context.device_session_id = "  ";
  EXPECT_EQ(wb::validate_sidecar_auth_context(context).error(),
            "authContext.deviceSessionId is required");
  // The blank session id from the step before is still set, so this also shows that the account id
  // is checked first.
  context.account_id = "";
  EXPECT_EQ(wb::validate_sidecar_auth_context(context).error(), "authContext.accountId is required");
}

TEST(PkgFields, PackageDigestIgnoresCase) {
  // sha256("abc")
  const std::string lower = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  std::string upper = lower;
  for (auto &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto digest_of = [](std::string_view bytes) {
    return ostrel::support::encode_hex(ostrel::support::sha256(bytes));
  };
  EXPECT_TRUE(wb::validate_package_digest(digest_of("abc"), lower).ok());
  EXPECT_TRUE(wb::validate_package_digest(digest_of("abc"), upper).ok());
  EXPECT_EQ(wb::validate_package_digest(digest_of("abd"), lower).error(), "Workbench package SHA-256 mismatch");
  // A digest short of one character is reported as a mismatch, with no message of its own about
  // the format.
  EXPECT_EQ(wb::validate_package_digest(digest_of("abc"), lower.substr(1)).error(),
            "Workbench package SHA-256 mismatch");
}

}  // namespace
