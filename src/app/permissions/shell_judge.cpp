#include "app/permissions/shell_judge.hpp"

namespace ostrel::permissions {
namespace {

shell::Json scope_json(const Scope &scope) {
  shell::Json allow = shell::Json::array(), deny = shell::Json::array();
  for (const auto &value : scope.allow) allow.push_back(shell::Json(value));
  for (const auto &value : scope.deny) deny.push_back(shell::Json(value));
  return shell::Json{{"allow", std::move(allow)}, {"deny", std::move(deny)}};
}

}  // namespace

shell::Json grant_json(const Grant &grant) {
  shell::Json scopes = shell::Json::array();
  for (const auto &scope : grant.command_scopes) scopes.push_back(scope_json(scope));
  return shell::Json{
      {"command_scopes", std::move(scopes)},
      {"global_scope", grant.global_scope ? scope_json(*grant.global_scope) : shell::Json()}};
}

shell::PermissionJudge shell_judge(std::shared_ptr<const PermissionAuthority> authority) {
  return [authority = std::move(authority)](const std::string &key, const std::string &label,
                                            const shell::Origin &origin) {
    auto verdict = authority->judge(
        key, label,
        origin.is_local() ? CallOrigin::local() : CallOrigin::remote(*origin.remote_url));
    if (!verdict) return shell::Verdict{false, shell::Json()};
    return shell::Verdict{true, grant_json(*verdict)};
  };
}

shell::PermissionJudge configured_judge() {
  return shell_judge(std::make_shared<const PermissionAuthority>(build_permission_authority()));
}

}  // namespace ostrel::permissions
