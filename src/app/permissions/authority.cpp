/*
 * Decides whether a command may run and which scopes go with it. judge first lets through the
 * application commands that need no table, then applies the denials, then gathers every allowed
 * entry that fits the caller's label and origin. The scope ids of those entries are looked up in
 * the store, and the facility's global scope is added last. The authority changes nothing after
 * construction, so a verdict depends only on its tables and the three arguments.
 */
#include "app/permissions/authority.hpp"

#include <set>
#include <string_view>

#include "app/permissions/pattern.hpp"

namespace ostrel::permissions {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// An empty pattern list matches nothing, so it never stands for every label.
bool any_matches(const std::vector<std::string> &patterns, const std::string &text) {
  for (const auto &pattern : patterns)
    if (wildcard_match(pattern, text)) return true;
  return false;
}

// Local fits only local: when just one side is local the answer is no, whatever the remote pattern
// says. The URL is read only after this test, when the origin is known to hold one.
bool context_fits(const Context &context, const CallOrigin &origin) {
  if (context.is_local() || origin.is_local()) return context.is_local() && origin.is_local();
  return wildcard_match(*context.remote_pattern, *origin.remote_url);
}

// The origin must fit, and then one match in either list is enough.
bool entry_allows(const Entry &entry, const std::string &label, const CallOrigin &origin) {
  if (!context_fits(entry.context, origin)) return false;
  return any_matches(entry.webviews, label) || any_matches(entry.windows, label);
}

}  // namespace

// judge uses this one text for a denied command, an unlisted one and a caller that fits no entry,
// so the refusal does not tell which case applied.
std::string not_allowed_text(const std::string &command_key) {
  return "Command " + command_key + " not allowed by ACL";
}

PermissionAuthority::PermissionAuthority(ManifestMap manifests, ResolvedTable table)
    : manifests_(std::move(manifests)), table_(std::move(table)) {}

Result<Grant> PermissionAuthority::judge(const std::string &command_key, const std::string &label,
                                         const CallOrigin &origin) const {
  const bool facility_call = command_key.starts_with(kPluginPrefix);
  // A key such as "plugin:shell|open" goes to the table even from a local page, and so does an
  // application command from a remote page. The grant returned here carries no scopes.
  if (!facility_call && !table_.application_manifest && origin.is_local()) return Grant{};

  // Denials come first and look at the command key alone, so a denied command is refused for every
  // label and origin even if an entry would allow it.
  if (table_.denied.contains(command_key)) return fail(not_allowed_text(command_key));
  auto found = table_.allowed.find(command_key);
  if (found == table_.allowed.end()) return fail(not_allowed_text(command_key));

  bool allowed = false;
  // The loop does not stop at the first match, because later entries may add scopes. The set
  // removes repeats and sorts: ids 7, 3 and 7 give scopes 3 and 7, in that order.
  std::set<std::uint64_t> scope_ids;
  for (const auto &entry : found->second) {
    if (!entry_allows(entry, label, origin)) continue;
    allowed = true;
    // An entry without a scope id still allows the call; it just adds no command scope.
    if (entry.scope_id) scope_ids.insert(*entry.scope_id);
  }
  if (!allowed) return fail(not_allowed_text(command_key));

  Grant grant;
  for (auto id : scope_ids) {
    // An id the store lacks would be a fault of the compiled-in data; the
    // facility then sees no scope and refuses what a scope would have allowed.
    if (auto scope = table_.scopes.command_scopes.find(id);
        scope != table_.scopes.command_scopes.end())
      grant.command_scopes.push_back(scope->second);
  }
  grant.global_scope = global_scope(command_key);
  return grant;
}

// Finds the facility name between the prefix and the bar. In "plugin:shell|open" the prefix takes
// 7 characters and the bar is at index 12, so 5 characters from index 7 give "shell". A key
// without the prefix or the bar has no global scope.
std::optional<Scope> PermissionAuthority::global_scope(const std::string &command_key) const {
  const auto &globals = table_.scopes.global_scopes;
  if (globals.empty() || !command_key.starts_with(kPluginPrefix)) return std::nullopt;
  auto bar = command_key.find('|', kPluginPrefix.size());
  if (bar == std::string::npos) return std::nullopt;
  std::string name = command_key.substr(kPluginPrefix.size(), bar - kPluginPrefix.size());
  // The name with "core:" in front is tried first, so it wins when both forms have a manifest and
  // a global scope. A form without a manifest is passed over even if the store has a scope under
  // it.
  for (const auto &key : {"core:" + name, name}) {
    if (!manifests_.contains(key)) continue;
    if (auto it = globals.find(key); it != globals.end()) return it->second;
  }
  return std::nullopt;
}

// Each call builds a separate authority with its own manifests and table.
PermissionAuthority build_permission_authority() {
  return PermissionAuthority(facility_manifests(), resolved_permission_table());
}

}  // namespace ostrel::permissions
