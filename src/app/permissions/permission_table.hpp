#pragma once
// The resolved permission table: for every facility command any window may
// call, the entries (window patterns, context, scope) that allow it.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/permissions/scope.hpp"

namespace ostrel::permissions {

// Where an entry's calls may come from: the application's own pages, or
// remote pages whose address matches a wildcard pattern.
struct Context {
  static Context local() { return Context{}; }
  static Context remote(std::string address_pattern) { return Context{std::move(address_pattern)}; }
  bool is_local() const { return !remote_pattern.has_value(); }

  std::optional<std::string> remote_pattern;
};

struct Entry {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  Context context;
  std::optional<std::uint64_t> scope_id;
};

using CommandEntries = std::map<std::string, std::vector<Entry>>;  // by command key

struct ResolvedTable {
  // Whether the application's own commands are subject to the table too.
  bool application_manifest = false;
  CommandEntries allowed;
  CommandEntries denied;
  ScopeStore scopes;
};

// The compiled-in table with its scope store.
ResolvedTable resolved_permission_table();

// The commands of one facility ("window", not "core:window") that the
// compiled-in table grants to any window.
std::set<std::string> granted_commands(std::string_view facility);

}  // namespace ostrel::permissions
