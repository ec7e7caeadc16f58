#pragma once
// Scopes narrow what an allowed facility command may do. The store of this
// configuration holds one: the programs the process facility may execute.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ostrel::permissions {

// A scope value: booleans, strings, lists and maps (keys kept in byte order).
using ScopeValue = nlohmann::json;

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct ScopeStore {
  std::map<std::uint64_t, Scope> command_scopes;  // by scope id
  std::map<std::string, Scope> global_scopes;     // by facility key
};

// The scope id of the process facility's executable programs.
inline constexpr std::uint64_t kExecuteScopeId = 1;

// The program entry "exec-sh": "sh", "-c" and one caller argument without white space.
ScopeValue exec_sh_program_entry();

// The compiled-in scope store.
ScopeStore scope_store();

}  // namespace ostrel::permissions
