#pragma once
// The permission authority: judges every facility call by its command key, the
// calling window's label and the call's origin, against the resolved table.

#include <optional>
#include <string>
#include <vector>

#include "app/permissions/manifest.hpp"
#include "app/permissions/permission_table.hpp"
#include "app/permissions/scope.hpp"
#include "support/result.hpp"

namespace ostrel::permissions {

// Where a call comes from: the application's own pages, or a remote page.
struct CallOrigin {
  static CallOrigin local() { return CallOrigin{}; }
  static CallOrigin remote(std::string url) { return CallOrigin{std::move(url)}; }
  bool is_local() const { return !remote_url.has_value(); }

  std::optional<std::string> remote_url;
};

// What an allowed call takes to its facility: the command scopes named by the
// entries that allowed it, and the facility's global scope if it has one.
struct Grant {
  std::vector<Scope> command_scopes;
  std::optional<Scope> global_scope;
};

// "Command <key> not allowed by ACL".
std::string not_allowed_text(const std::string &command_key);

class PermissionAuthority {
 public:
  PermissionAuthority(ManifestMap manifests, ResolvedTable table);

  // The grant of an allowed call, or the refusal text. The label is matched
  // against both the window and the web-view patterns: each window of this
  // shell carries one web view under its own label. An application command
  // (no "plugin:" prefix) from the application's own pages passes without the
  // table unless the application-manifest flag is on.
  Result<Grant> judge(const std::string &command_key, const std::string &label,
                      const CallOrigin &origin) const;

  const ManifestMap &manifests() const { return manifests_; }
  const ResolvedTable &table() const { return table_; }

 private:
  std::optional<Scope> global_scope(const std::string &command_key) const;

  ManifestMap manifests_;
  ResolvedTable table_;
};

// The authority over the compiled-in manifests, table and scope store.
PermissionAuthority build_permission_authority();

}  // namespace ostrel::permissions
