#include "server/runtime_control_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/fs/atomic_file.hpp"
#include "support/crypto.hpp"
#include "support/fs/file_read.hpp"
#include "support/hex.hpp"
#include "support/sys_error.hpp"
#include "support/time.hpp"

namespace ostrel::runtime_control_store {

namespace json = support::json;
using std::filesystem::path;

namespace {

// Control files are a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t kMaxControlFileBytes = 1 << 20;

struct ControlFile {
  std::string text;
  struct stat info {};
};

// "failed to read <path>: <error>" for every failure after the file was found.
Result<ControlFile> read_control_file(const path &file) {
  const std::string prefix = "failed to read " + file.string();
  auto opened = support::open_regular_file(file, {.no_follow = true});
  if (!opened) return fail(prefix + ": " + opened.error());
  auto text = support::read_opened(*opened, file, kMaxControlFileBytes);
  if (!text) {
    // Read errors already carry the prefix.
    if (text.error().starts_with(prefix + ": ")) return fail(std::move(text).error());
    return fail(prefix + ": " + text.error());
  }
  return ControlFile{std::move(*text), opened->info};
}

}  // namespace

Result<RuntimeControlStore> RuntimeControlStore::from_env() {
  return from_env(build_variant::brand(), veltan_server::process_environment());
}

Result<RuntimeControlStore> RuntimeControlStore::from_env(const build_variant::Brand &brand,
                                                          const veltan_server::EnvLookup &env) {
  return from_env(brand, env, veltan_server::user_home_dir(env));
}

Result<RuntimeControlStore> RuntimeControlStore::from_env(
    const build_variant::Brand &brand, const veltan_server::EnvLookup &env,
    const veltan_server::HomeDirLookup &home_dir) {
  // Unlike the server home, empty values are skipped; a relative one is
  // refused as it is there, so the two homes never part.
  for (const auto &name : brand.runtime_home_override_env) {
    auto value = env(name);
    if (value && !value->empty()) {
      auto root = OSTREL_TRY(veltan_server::require_absolute_home(brand, std::move(*value)));
      return RuntimeControlStore(std::move(root), brand.display_name);
    }
  }
  if (auto home = home_dir()) {
    auto root = OSTREL_TRY(veltan_server::require_absolute_home(brand, home->native()));
    return RuntimeControlStore(root / brand.data_homes.runtime, brand.display_name);
  }
  return fail("VELTAN_SERVER_HOME is not set and user home directory could not be resolved");
}

RuntimeControlStore::RuntimeControlStore(path root, std::string display_name)
    : root_(std::move(root)),
      runtime_dir_(root_ / "runtime"),
      clients_dir_(runtime_dir_ / "clients"),
      logs_dir_(runtime_dir_ / "logs"),
      desktop_dir_(root_ / "desktop"),
      endpoint_file_(runtime_dir_ / "default.json"),
      auth_file_(runtime_dir_ / "runtime-auth.json"),
      lock_file_(runtime_dir_ / "runtime.lock"),
      install_file_(root_ / "install.json"),
      display_name_(std::move(display_name)) {}

RuntimeControlStore at_root(path root) {
  return RuntimeControlStore(std::move(root), build_variant::brand().display_name);
}

Status RuntimeControlStore::ensure_layout() const {
  for (const path *dir : {&root_, &runtime_dir_, &clients_dir_, &logs_dir_, &desktop_dir_})
    OSTREL_TRY(create_private_dir(*dir));
  return ok();
}

Status create_private_dir(const path &dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("failed to create directory " + dir.string() + ": " + ec.message());
  if (::chmod(dir.c_str(), 0700) != 0)
    return fail(support::sys_error("failed to set private permissions on " + dir.string(), errno));
  return ok();
}

Result<std::optional<RuntimeEndpointRecord>> RuntimeControlStore::read_endpoint() const {
  using Found = std::optional<RuntimeEndpointRecord>;
  struct stat info {};
  // The runtime announces itself by this file; unreadable metadata means no
  // runtime is announced.
  if (::stat(endpoint_file_.c_str(), &info) != 0) return Found();
  auto file = OSTREL_TRY(read_control_file(endpoint_file_));
  auto record = json::parse_with(file.text, read_endpoint_record);
  if (!record) return fail("failed to parse " + endpoint_file_.string() + ": " + record.error());
  OSTREL_TRY(validate_endpoint_record(*record));
  return Found(std::move(*record));
}

Result<std::optional<RuntimeAuthRecord>> RuntimeControlStore::read_auth() const {
  using Found = std::optional<RuntimeAuthRecord>;
  const std::string p = auth_file_.string();
  struct stat info {};
  // Only a file that is not there is absent: any other failure must not lead
  // to a new secret replacing the existing one.
  if (::stat(auth_file_.c_str(), &info) != 0) {
    if (errno == ENOENT) return Found();
    return fail(support::sys_error("failed to stat " + p, errno));
  }
  auto file = OSTREL_TRY(read_control_file(auth_file_));
  auto record = json::parse_with(file.text, read_auth_record);
  if (!record) return fail("failed to parse " + p + ": " + record.error());
  OSTREL_TRY(validate_auth_record(*record, auth_file_));
  // The mode of the file actually read, not of whatever the name holds now.
  if ((file.info.st_mode & 0077) != 0)
    return fail(p + " must not be readable or writable by group/other");
  return Found(std::move(*record));
}

Result<RuntimeAuthRecord> RuntimeControlStore::ensure_auth() const {
  OSTREL_TRY(ensure_layout());
  auto existing = OSTREL_TRY(read_auth());
  if (existing) return std::move(*existing);
  auto record = OSTREL_TRY(new_auth_record());
  OSTREL_TRY(validate_auth_record(record, auth_file_));
  OSTREL_TRY(write_json_file(auth_file_, auth_record_json(record)));
  return record;
}

std::string current_timestamp() { return support::current_timestamp(); }

DesktopIdentity current_desktop_identity() {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  return DesktopIdentity{"desktop", "desktop_" + std::to_string(pid), pid};
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return support::encode_hex(support::sha256(bytes));
}

std::string sha256_hex(std::string_view bytes) { return sha256_hex(support::as_bytes(bytes)); }

Status validate_bundle_sha256(std::string_view value) {
  constexpr std::string_view kPrefix = "sha256:";
  if (!value.starts_with(kPrefix))
    return fail("default.json runtime_bundle_sha256 must use the sha256:<digest> format");
  std::string_view digest = value.substr(kPrefix.size());
  bool hex = digest.size() == 64;
  for (char c : digest)
    hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  if (!hex)
    return fail("default.json runtime_bundle_sha256 must contain a 64-character SHA-256 digest");
  return ok();
}

std::string set_permissions_error(const path &p, std::string_view error) {
  return "failed to set permissions on " + p.string() + ": " + std::string(error);
}

std::string write_error(const path &p, std::string_view error) {
  return "failed to write " + p.string() + ": " + std::string(error);
}

std::string sync_error(const path &p, std::string_view error) {
  return "failed to sync " + p.string() + ": " + std::string(error);
}

std::string move_error(const path &from, const path &to, std::string_view error) {
  return "failed to move " + from.string() + " to " + to.string() + ": " + std::string(error);
}

Status write_json_file(const path &target, const json::Value &value) {
  const path parent = target.parent_path();
  if (parent.empty()) return fail("path " + target.string() + " has no parent directory");
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail("failed to create directory " + parent.string() + ": " + ec.message());
  support::AtomicWriteOptions options;
  options.mode = 0600;
  options.fallback_name = "runtime-store";
  options.permissions_error = "failed to set permissions on ";
  return support::write_json_atomic(target, value, options);
}

std::string short_duration(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

}  // namespace ostrel::runtime_control_store
