#pragma once
// The process facility's scope rules: which program a call of execute may run,
// with which arguments, and which addresses open may hand to the system.

#include <filesystem>
#include <string>
#include <vector>

#include "shell/types.hpp"
#include "support/result.hpp"

namespace ostrel::facilities {

struct ProgramRun {
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;  // after argv[0]
};

// Resolves a call of execute against the grant's scopes (the shape
// permissions::grant_json gives): the entry named `name` must be allowed and
// not denied, not a sidecar, and the caller's arguments must fit its list
// position by position: a fixed argument exactly, a validator as a full match
// of its expression (unless the entry marks it raw). Nothing is run here.
Result<ProgramRun> resolve_execute(const shell::Json &scopes, const std::string &name,
                                   const std::vector<std::string> &args, bool sidecar);

// The built-in pattern of open: mailto:, tel:, http:// or https://, a word
// character, then at least one more character that is not a line break.
bool open_allowed(const std::string &address);

}  // namespace ostrel::facilities
