#pragma once
// The checks of the install and ensure requests and of the auth context,
// run before anything is downloaded, started or written.

#include <optional>
#include <string>
#include <string_view>

#include "platform/host_target.hpp"
#include "support/result.hpp"
#include "support/url/url.hpp"
#include "workbench/packages/requests.hpp"

namespace ostrel::workbench_sidecar_installer {

struct ValidatedSidecarAuthContext {
  std::string account_id;
  std::string user_token;
  std::string user_token_sha256;  // lower-case hex of the trimmed token
  std::optional<std::string> device_session_id;
};

// Owned by the start step, so it outlives the command's arguments.
struct SidecarStartContext {
  std::string account_id;
  std::string user_token;
  std::string user_token_sha256;
  std::optional<std::string> device_session_id;
};

// The parsed package URL of an accepted request.
Result<support::Url> validate_install_request(const WorkbenchSidecarInstallRequest &request,
                                              const platform::HostTarget &target);
Status validate_ensure_request(const WorkbenchSidecarEnsureRequest &request,
                               const platform::HostTarget &target);
Result<ValidatedSidecarAuthContext> validate_sidecar_auth_context(
    const WorkbenchSidecarAuthContext &context);
SidecarStartContext new_sidecar_start_context(const ValidatedSidecarAuthContext &context);

// A digest computed while the package streamed by (lower-case hex) against
// the expected hex text, ignoring ASCII case.
Status validate_package_digest(std::string_view actual_hex, std::string_view expected);

}  // namespace ostrel::workbench_sidecar_installer
