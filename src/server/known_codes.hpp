/*
 * Holds the table of recognised codes and declares the lookup and the fallback built on it. The
 * entries are views of string literals, so they stay valid for the whole run and need no
 * allocation. Text matches only as spelled here: "KERNEL_EXITED" is known, while "kernel_exited"
 * makes known_code_or give the fallback.
 */
#pragma once
// The local server's known error codes: one ordered table shared by the
// bootstrap's exit mapping, the readiness check, the engine retry and the
// start-up record.

#include <array>
#include <string>
#include <string_view>

namespace ostrel::veltan_server {

// The size has to change together with the list. With more entries than the size the code does not
// compile; with fewer, the rest of the array is filled with empty views, and an empty text would
// then count as a known code.
inline constexpr std::array<std::string_view, 57> kKnownServerErrorCodes = {
    "INVALID_BOOTSTRAP_ARGUMENTS",
    "RESOURCE_MISSING",
    "RESOURCES_MUST_BE_ABSOLUTE",
    "RESOURCE_VERSION_MISMATCH",
    "PLATFORM_NOT_VERIFIED",
    "KERNEL_CHECKSUM_MISMATCH",
    "PLUGIN_VERSION_MISMATCH",
    "DISTRIBUTION_MANIFEST_REQUIRED",
    "DISTRIBUTION_COMPATIBILITY_MISMATCH",
    "DISTRIBUTION_MANIFEST_INVALID",
    "DISTRIBUTION_RESOURCE_MISMATCH",
    "DISTRIBUTION_UNDECLARED_RESOURCE",
    "PROFILE_BUSY",
    "PROFILE_IDENTITY_MISMATCH",
    "PROFILE_HOME_MUST_BE_ABSOLUTE",
    "INVALID_ENVIRONMENT",
    "INVALID_ACCOUNT",
    "DIRECTORY_MUST_BE_ABSOLUTE",
    "DISCOVERY_INVALID",
    "DISCOVERY_IDENTITY_MISMATCH",
    "DISCOVERY_ADDRESS_INVALID",
    "DISCOVERY_AUTH_FAILED",
    "DISCOVERY_CONNECTION_FAILED",
    "network_proxy_invalid",
    "network_proxy_config_invalid",
    "network_proxy_read_failed",
    "network_proxy_system_invalid",
    "network_proxy_system_unavailable",
    "network_proxy_pac_unsupported",
    "network_proxy_socks_unsupported",
    "SERVER_SPAWN_FAILED",
    "SERVER_START_FAILED",
    "SERVER_UPDATE_BUSY",
    "SERVER_UPDATE_UNAVAILABLE",
    "SERVER_BOOTSTRAP_TIMEOUT",
    "BOOTSTRAP_LOCK_TIMEOUT",
    "SERVER_NOT_RUNNING",
    "NATIVE_CONFIG_INVALID",
    "KERNEL_SPAWN_FAILED",
    "KERNEL_EXECUTION_DENIED",
    "KERNEL_STARTING",
    "KERNEL_EXITED",
    "KERNEL_READINESS_TIMEOUT",
    "KERNEL_IDENTITY_MISMATCH",
    "KERNEL_STATE_UNKNOWN",
    "KERNEL_START_FAILED",
    "KERNEL_STOPPED",
    "KERNEL_STOP_FAILED",
    "PLUGIN_ACTIVATION_FAILED",
    "PLUGIN_READINESS_TIMEOUT",
    "LOCATION_READINESS_FAILED",
    "LOCATION_NOT_READY",
    "vault_unavailable",
    "vault_invalid_session",
    "vault_scope_mismatch",
    "reauth_required",
    "identity_service_unavailable"};

// Exact, case-sensitive.
bool is_known_server_error_code(std::string_view text);

// The text when it is a known code, else `fallback`.
std::string known_code_or(std::string_view text, std::string_view fallback);

}  // namespace ostrel::veltan_server
