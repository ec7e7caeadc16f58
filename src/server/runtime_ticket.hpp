#pragma once
// Runtime tickets: short-lived HS256 JSON Web Tokens the host sends to the
// Veltan runtime as bearer credentials. The key is the text of the shared
// secret as stored, not its decoded bytes. Tickets are never stored or logged.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ostrel::runtime_auth {

inline constexpr std::string_view kIssuer = "veltan-host";
inline constexpr std::string_view kAudience = "veltan-runtime";
inline constexpr std::int64_t kTicketLifetimeSeconds = 300;

// Claims in the order they are written; a claim that is none is left out.
struct TicketClaims {
  std::string iss{kIssuer};
  std::string aud{kAudience};
  std::string sub;
  std::optional<std::string> sid;
  std::optional<std::string> active_team_id;
  std::optional<std::uint64_t> session_epoch;
  std::optional<std::vector<std::string>> team_ids;
  std::string jti;
  std::int64_t iat = 0;
  std::int64_t exp = 0;
};

// What the caller says about the session the ticket stands for.
struct TicketRequest {
  std::string subject = "desktop-host";
  std::optional<std::string> session_id;
  std::optional<std::string> active_team_id;
  std::optional<std::uint64_t> session_epoch;
  std::optional<std::vector<std::string>> team_ids;
};

// Unpadded URL-safe base64 of {"alg":"HS256","typ":"JWT"}.
std::string encode_ticket_header();
// Unpadded URL-safe base64 of the claims' compact JSON.
std::string encode_ticket_claims(const TicketClaims &claims);

// Trimmed; none when nothing is left.
std::optional<std::string> normalize_string(std::string_view text);
// Each entry trimmed, empty ones dropped, order kept.
std::vector<std::string> normalize_team_ids(const std::vector<std::string> &ids);

// "<header>.<claims>.<signature>", valid for 300 s from `now`.
Result<std::string> issue_ticket(
    std::string_view shared_secret, const TicketRequest &request,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace ostrel::runtime_auth
