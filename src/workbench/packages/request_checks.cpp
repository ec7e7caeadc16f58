/*
 * Compares incoming requests with the host and with the limits of the packages code, and returns
 * the first mismatch as an error. Install and ensure requests share the id and target checks; an
 * install goes on to the size, the digest text and the URL, whose parsed form is the result. The
 * auth context is rebuilt from checked texts, then copied into the context that the start step
 * owns. The digest comparison stands apart, since it needs the finished download.
 */
#include "workbench/packages/request_checks.hpp"

#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/package_url.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

// side only words the error: "descriptor" for an install request, "installed" for an ensure
// request.
Status check_target(std::string_view platform, std::string_view arch, std::string_view side,
                    const platform::HostTarget &target) {
  if (platform != target.workbench_platform)
    return fail("workbench package platform mismatch: " + std::string(side) + "=" +
                std::string(platform) + ", host=" + std::string(target.workbench_platform));
  if (arch != target.workbench_arch)
    return fail("workbench package arch mismatch: " + std::string(side) + "=" + std::string(arch) +
                ", host=" + std::string(target.workbench_arch));
  return ok();
}

Status check_ids(std::string_view id, std::string_view code, std::string_view version) {
  OSTREL_TRY(validate_package_segment(id, "workbenchId"));
  OSTREL_TRY(validate_package_segment(code, "workbenchCode"));
  OSTREL_TRY(validate_package_segment(version, "version"));
  return ok();
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Returns the URL as parsed during the check, so the caller can fetch exactly what was judged and
// needn't parse the text again.
Result<support::Url> validate_install_request(const WorkbenchSidecarInstallRequest &request,
                                              const platform::HostTarget &target) {
  OSTREL_TRY(check_ids(request.workbench_id, request.workbench_code, request.version));
  OSTREL_TRY(check_target(request.platform, request.arch, "descriptor", target));
  // Zero has its own message; validate_declared_package_size then judges the other sizes.
  if (request.package_size_bytes == 0) return fail("workbench package size must be greater than zero");
  OSTREL_TRY(validate_declared_package_size(request.package_size_bytes));
  OSTREL_TRY(validate_sha256_hex(request.package_sha256));
  return validate_package_url(request.package_url);
}

Status validate_ensure_request(const WorkbenchSidecarEnsureRequest &request,
                               const platform::HostTarget &target) {
  OSTREL_TRY(check_ids(request.workbench_id, request.workbench_code, request.version));
  return check_target(request.platform, request.arch, "installed", target);
}

Result<ValidatedSidecarAuthContext> validate_sidecar_auth_context(
    const WorkbenchSidecarAuthContext &context) {
  ValidatedSidecarAuthContext out;
  out.account_id = OSTREL_TRY(validate_bounded_text(context.account_id, "authContext.accountId", 512));
  out.user_token = OSTREL_TRY(validate_bounded_text(context.user_token, "authContext.userToken", 32768));
  // An absent session id is accepted and stays absent, but one that is present has to pass the
  // same 512 bound as the account id.
  if (context.device_session_id)
    out.device_session_id = OSTREL_TRY(
        validate_bounded_text(*context.device_session_id, "authContext.deviceSessionId", 512));
  // Hashes the text returned by the check, not the raw argument, so that hash and stored token
  // belong together.
  out.user_token_sha256 = support::encode_hex(support::sha256(out.user_token));
  return out;
}

SidecarStartContext new_sidecar_start_context(const ValidatedSidecarAuthContext &context) {
  return SidecarStartContext{context.account_id, context.user_token, context.user_token_sha256,
                             context.device_session_id};
}

Status validate_package_digest(std::string_view actual, std::string_view expected) {
  bool same = actual.size() == expected.size();
  // The equal lengths tested above keep expected[i] in range. Only expected is lowered: "AB12"
  // matches a computed "ab12", while an upper-case actual would not match.
  for (std::size_t i = 0; same && i < actual.size(); ++i) same = lower(expected[i]) == actual[i];
  if (!same) return fail("Workbench package SHA-256 mismatch");
  return ok();
}

}  // namespace ostrel::workbench_sidecar_installer
