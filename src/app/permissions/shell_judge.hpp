#pragma once
// The permission authority as the shell's judge of facility calls.

#include <memory>

#include "app/permissions/authority.hpp"
#include "shell/app.hpp"

namespace ostrel::permissions {

// The grant as the facilities read it:
// {"command_scopes":[{"allow":[..],"deny":[..]},..],"global_scope":null|{..}}.
shell::Json grant_json(const Grant &grant);

shell::PermissionJudge shell_judge(std::shared_ptr<const PermissionAuthority> authority);

// The judge over the compiled-in manifests, table and scopes.
shell::PermissionJudge configured_judge();

}  // namespace ostrel::permissions
