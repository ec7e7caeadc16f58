/*
 * Reads, checks, stores and resolves the manifest that tells how a package is run. JSON is first
 * turned into a struct with only its shape checked, and validate_manifest then applies the rules
 * for paths, names and limits. Reading from a package directory does both, so its callers receive
 * only a validated manifest. The resolvers work later against the real directory tree, because a
 * path that looks fine as text can still lead out of the package through a link.
 */
#include "workbench/packages/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "support/fs/private_files.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/file_text.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace fs = std::filesystem;
namespace json = support::json;

Result<WorkbenchCliManifest> read_cli(const json::Value &v) {
  // The count covers the two reads below and has to change with them.
  json::Record r(v, "WorkbenchCliManifest", 2);
  WorkbenchCliManifest out;
  out.source = OSTREL_TRY(r.required<std::string>("source"));
  out.shim_name = OSTREL_TRY(r.required<std::string>("shimName"));
  OSTREL_TRY(r.finish());
  return out;
}

Result<WorkbenchManagedSkillManifest> read_skill(const json::Value &v) {
  json::Record r(v, "WorkbenchManagedSkillManifest", 3);
  WorkbenchManagedSkillManifest out;
  out.source_dir = OSTREL_TRY(r.required<std::string>("sourceDir"));
  out.target_name = OSTREL_TRY(r.required<std::string>("targetName"));
  out.content_sha256 = OSTREL_TRY(r.optional<std::string>("contentSha256"));
  OSTREL_TRY(r.finish());
  return out;
}

}  // namespace

Result<WorkbenchPackageManifest> read_manifest(const json::Value &v) {
  // Nine fields: seven required ones, then the optional cli and skills. Keep the reads in declared
  // order, since the manifest may also arrive as a positional array.
  json::Record r(v, "WorkbenchPackageManifest", 9);
  WorkbenchPackageManifest out;
  out.schema_version = OSTREL_TRY(r.required<std::uint8_t>("schemaVersion"));
  out.entrypoint = OSTREL_TRY(r.required<std::string>("entrypoint"));
  out.host_env = OSTREL_TRY(r.required<std::string>("hostEnv"));
  out.port_env = OSTREL_TRY(r.required<std::string>("portEnv"));
  out.health_path = OSTREL_TRY(r.required<std::string>("healthPath"));
  out.version_path = OSTREL_TRY(r.required<std::string>("versionPath"));
  out.startup_timeout_seconds = OSTREL_TRY(r.required<std::uint64_t>("startupTimeoutSeconds"));
  out.cli = OSTREL_TRY(r.optional("cli", read_cli));
  auto skills = OSTREL_TRY(r.optional("skills", json::array_of(read_skill)));
  // An absent list and an empty one both end as an empty vector, and manifest_json leaves the key
  // out for both.
  if (skills) out.skills = std::move(*skills);
  OSTREL_TRY(r.finish());
  return out;
}

json::Value manifest_json(const WorkbenchPackageManifest &m) {
  json::Value out = json::Value::object();
  out["schemaVersion"] = m.schema_version;
  out["entrypoint"] = m.entrypoint;
  out["hostEnv"] = m.host_env;
  out["portEnv"] = m.port_env;
  out["healthPath"] = m.health_path;
  out["versionPath"] = m.version_path;
  out["startupTimeoutSeconds"] = m.startup_timeout_seconds;
  if (m.cli) {
    json::Value cli = json::Value::object();
    cli["source"] = m.cli->source;
    cli["shimName"] = m.cli->shim_name;
    out["cli"] = std::move(cli);
  }
  if (!m.skills.empty()) {
    json::Value skills = json::Value::array();
    for (const auto &s : m.skills) {
      json::Value item = json::Value::object();
      item["sourceDir"] = s.source_dir;
      item["targetName"] = s.target_name;
      // Left out when unset, so reading the text back gives an unset hash again and not an empty
      // string.
      if (s.content_sha256) item["contentSha256"] = *s.content_sha256;
      skills.push_back(std::move(item));
    }
    out["skills"] = std::move(skills);
  }
  return out;
}

// Accepts names such as "PORT_2". "2PORT" fails on its first character and "Port" on its second,
// because lower case is not allowed.
Status validate_env_name(std::string_view value, std::string_view label) {
  std::string name(label);
  // Must come first, since front() on an empty view is undefined.
  if (value.empty()) return fail(name + " must be a valid environment variable name");
  auto first = value.front();
  if (!((first >= 'A' && first <= 'Z') || first == '_'))
    return fail(name + " must start with an uppercase letter or underscore");
  for (char c : value.substr(1))
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return fail(name + " contains unsupported characters");
  return ok();
}

Status validate_http_path(std::string_view value, std::string_view label) {
  // An empty value fails the first test. Two dots are refused anywhere, not just as a whole
  // segment, so "/v1..2" is rejected too.
  if (!value.starts_with('/') || value.find('\\') != std::string_view::npos ||
      value.find("..") != std::string_view::npos)
    return fail(std::string(label) + " must be an absolute HTTP path");
  return ok();
}

Result<WorkbenchPackageManifest> validate_manifest(const WorkbenchPackageManifest &m) {
  // Only version 1 is accepted; the struct's default of 0 is refused as well.
  if (m.schema_version != 1)
    return fail("unsupported workbench package manifest schemaVersion=" +
                std::to_string(m.schema_version));
  OSTREL_TRY(validate_relative_package_path(m.entrypoint, "manifest.entrypoint"));
  OSTREL_TRY(validate_env_name(m.host_env, "manifest.hostEnv"));
  OSTREL_TRY(validate_env_name(m.port_env, "manifest.portEnv"));
  // Host and port are separate values, and one variable could hold only one of them.
  if (m.host_env == m.port_env) return fail("manifest.hostEnv and manifest.portEnv must be different");
  OSTREL_TRY(validate_reserved_env(m.host_env, "manifest.hostEnv", "VELTAN_SIDECAR_HOST"));
  OSTREL_TRY(validate_reserved_env(m.port_env, "manifest.portEnv", "VELTAN_SIDECAR_PORT"));
  OSTREL_TRY(validate_http_path(m.health_path, "manifest.healthPath"));
  OSTREL_TRY(validate_http_path(m.version_path, "manifest.versionPath"));
  if (m.cli) {
    OSTREL_TRY(validate_relative_package_path(m.cli->source, "manifest.cli.source"));
    OSTREL_TRY(validate_package_segment(m.cli->shim_name, "manifest.cli.shimName"));
  }
  // Target names must be unique within the manifest. They are compared byte for byte, so names
  // that differ only in case do not count as duplicates here.
  std::set<std::string> seen;
  for (std::size_t i = 0; i < m.skills.size(); ++i) {
    const auto &skill = m.skills[i];
    // Gives errors the zero-based position: the second skill is reported as
    // "manifest.skills[1].targetName".
    auto prefix = "manifest.skills[" + std::to_string(i) + "].";
    OSTREL_TRY(validate_relative_package_path(skill.source_dir, prefix + "sourceDir"));
    OSTREL_TRY(validate_skill_name(skill.target_name, prefix + "targetName"));
    if (!seen.insert(skill.target_name).second)
      return fail(prefix + "targetName duplicates another managed Skill");
    if (skill.content_sha256) OSTREL_TRY(validate_sha256_hex(*skill.content_sha256));
  }
  // Both ends are allowed: 5 and 120 pass, 4 and 121 fail, and so does the default of 0.
  if (m.startup_timeout_seconds < 5 || m.startup_timeout_seconds > 120)
    return fail("manifest.startupTimeoutSeconds must be between 5 and 120 seconds");
  return m;
}

Result<WorkbenchPackageManifest> read_manifest_file(const fs::path &package_dir) {
  auto path = package_dir / kManifestFileName;
  auto text = read_file_text(path);
  if (!text) return fail("failed to read Workbench manifest " + path.string() + ": " + text.error());
  auto manifest = json::parse_with(*text, read_manifest);
  if (!manifest)
    return fail("failed to parse Workbench manifest " + path.string() + ": " + manifest.error());
  // The rules run on every read, not just at install time, so a file changed on disk since then is
  // checked again.
  return validate_manifest(*manifest);
}

Status write_manifest_file(const fs::path &package_dir, const WorkbenchPackageManifest &manifest) {
  auto path = package_dir / kManifestFileName;
  auto text = json::write_pretty(manifest_json(manifest));
  // A package_manifest.json link from the archive must not redirect the write.
  auto file = support::open_own_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return fail("failed to write Workbench manifest " + path.string() + ": " + file.error());
  auto written = write_all(file->fd.get(), text);
  if (!written)
    return fail("failed to write Workbench manifest " + path.string() + ": " + written.error());
  return ok();
}

// Compares whole components, so "/pkg/ab/x" is not within "/pkg/a" although the text starts the
// same. It does not resolve links or "..", so callers pass canonical paths on both sides.
bool path_within(const fs::path &inner, const fs::path &root) {
  auto i = inner.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *r) return false;
  }
  return true;
}

Result<fs::path> resolve_entrypoint(const fs::path &package_dir, std::string_view entrypoint) {
  OSTREL_TRY(validate_relative_package_path(entrypoint, "manifest.entrypoint"));
  std::error_code ec;
  // The root must be canonical too: if a parent of the package directory is a link, the resolved
  // target would otherwise never match it.
  auto root = fs::canonical(package_dir, ec);
  if (ec) return fail("failed to resolve Workbench package dir: " + ec.message());
  // canonical follows links and fails when the path does not exist, so a missing entrypoint ends
  // here and the check below sees the real location.
  auto target = fs::canonical(package_dir / fs::path(std::string(entrypoint)), ec);
  if (ec) return fail("failed to resolve Workbench entrypoint: " + ec.message());
  if (!path_within(target, root)) return fail("Workbench entrypoint escapes the package root");
  if (!fs::is_regular_file(target, ec)) return fail("Workbench entrypoint is not a file");
  return target;
}

Status ensure_executable(const fs::path &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return fail("failed to inspect Workbench entrypoint " + path.string() + ": " +
                support::errno_text(errno));
  // One execute bit for anyone is enough to leave the mode alone, even if the owner has none.
  if ((info.st_mode & 0111) != 0) return ok();
  // The mask drops the file type bits and keeps the permission bits, to which the owner's read,
  // write and execute are added: 0644 becomes 0744.
  if (::chmod(path.c_str(), (info.st_mode & 07777) | 0700) != 0)
    return fail("failed to mark Workbench entrypoint executable " + path.string() + ": " +
                support::errno_text(errno));
  return ok();
}

// Resolves like the entrypoint but accepts a directory as well as a file, so a caller that needs
// one kind must check for it.
Result<fs::path> resolve_package_path(const fs::path &package_dir, std::string_view relative_path,
                                      std::string_view label) {
  OSTREL_TRY(validate_relative_package_path(relative_path, label));
  std::error_code ec;
  auto root = fs::canonical(package_dir, ec);
  if (ec) return fail("failed to resolve Workbench package dir: " + ec.message());
  auto target = fs::canonical(package_dir / fs::path(std::string(relative_path)), ec);
  if (ec) return fail("failed to resolve " + std::string(label) + ": " + ec.message());
  // A relative path that passed the text check can still be a link: "skills/notes" pointing to
  // "/etc" resolves to "/etc" and is refused here.
  if (!path_within(target, root)) return fail(std::string(label) + " escapes the package root");
  return target;
}

}  // namespace ostrel::workbench_sidecar_installer
