#pragma once
// The one-entry cache of a downloaded update package, `desktop-updater-v1`
// in the application's cache directory. A package is verified against its
// minisign signature before it is stored and again each time it is loaded;
// a load streams the file (a prehashed signature needs no more than a read
// buffer) and hands back the open file it verified.
// Errors are bare code texts ("update_cache_read_failed", ...).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.hpp"
#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::shell {
class Paths;
}

namespace ostrel::desktop_update_cache {

// What makes a cached package the right one.
struct ArtifactIdentity {
  std::string version;
  std::string target;
  std::string os;
  std::string arch;
  std::string signature;   // base64 of the minisign signature file
  std::string public_key;  // base64 of the minisign public-key file

  // Compact JSON, keys in field order.
  std::string to_json() const;
  // An object with the six string keys (any order, unknown keys ignored), or
  // an array of the six strings in field order.
  static Result<ArtifactIdentity> from_json(std::string_view text);
  // Lower-case hex SHA-256 of to_json().
  std::string id() const;

  friend bool operator==(const ArtifactIdentity &, const ArtifactIdentity &) = default;
};

// Verifies the package against the identity's signature and public key.
Status verify_artifact(const ArtifactIdentity &identity, std::string_view package);

// A package that verify_package accepted for the identity; nothing else makes
// one, so a store of it does not verify the same bytes a second time. It
// refers to both and must not outlive them.
class VerifiedPackage {
 public:
  const ArtifactIdentity &identity() const { return identity_; }
  std::string_view bytes() const { return bytes_; }

 private:
  friend Result<VerifiedPackage> verify_package(const ArtifactIdentity &identity,
                                                std::string_view package);
  VerifiedPackage(const ArtifactIdentity &identity, std::string_view bytes)
      : identity_(identity), bytes_(bytes) {}
  const ArtifactIdentity &identity_;
  std::string_view bytes_;
};

// verify_artifact, answering the proof of it.
Result<VerifiedPackage> verify_package(const ArtifactIdentity &identity, std::string_view package);

// The verified `package`, kept open so that what is installed is the file
// that was verified, whatever happens to the name meanwhile.
struct CachedPackage {
  support::UniqueFd file;
  std::uint64_t size = 0;
};

// Free bytes for the user on the file system of a directory.
using SpaceQuery = std::function<Result<std::uint64_t>(const std::filesystem::path &)>;
Result<std::uint64_t> available_space(const std::filesystem::path &dir);

// Packages up to this size are read and hashed on the loading thread with one
// small buffer; a larger one through a ring of buffers filled by a reader
// thread, whose overlap pays only when the read itself takes long.
inline constexpr std::uint64_t kDirectReadMax = 64u << 20;

class UpdateCache {
 public:
  explicit UpdateCache(std::filesystem::path dir, SpaceQuery space = available_space,
                       std::uint64_t direct_read_max = kDirectReadMax)
      : dir_(std::move(dir)), space_(std::move(space)), direct_read_max_(direct_read_max) {}

  // The verified package of exactly this identity, or nothing.
  Result<std::optional<CachedPackage>> load(const ArtifactIdentity &expected) const;
  // Verifies, then replaces whatever was cached.
  Status store(const ArtifactIdentity &identity, std::string_view package) const;
  // Replaces whatever was cached with a package verified already.
  Status store(const VerifiedPackage &package) const;
  // Removes all four files.
  Status clear() const;

  const std::filesystem::path &dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  SpaceQuery space_;
  std::uint64_t direct_read_max_;
};

// `desktop-updater-v1` in the application's cache directory; not created.
// "update_cache_path_unavailable" when the user's cache directory is unknown.
Result<std::filesystem::path> update_cache_path(const shell::Paths &paths);

}  // namespace ostrel::desktop_update_cache
