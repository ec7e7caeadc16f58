#include "app/permissions/scope.hpp"

namespace ostrel::permissions {

ScopeValue exec_sh_program_entry() {
  ScopeValue validator = {{"validator", "\\S+"}};
  ScopeValue entry = ScopeValue::object();
  entry["args"] = ScopeValue::array({"-c", validator});
  entry["cmd"] = "sh";
  entry["name"] = "exec-sh";
  entry["sidecar"] = false;
  return entry;
}

ScopeStore scope_store() {
  ScopeStore store;
  store.command_scopes.emplace(kExecuteScopeId, Scope{{exec_sh_program_entry()}, {}});
  return store;
}

}  // namespace ostrel::permissions
