/*
 * Builds signed tickets from what a caller says about its session. The request's strings are first
 * normalized, so blank values count as absent, then copied into claims together with the issue
 * time, the expiry and a random id. Header and claims are each written as compact JSON and
 * encoded, and the signature is computed last, over that encoded text. Issuing fails without a
 * result when the subject is blank, the clock is before 1970 or no random bytes can be had.
 */
#include "server/runtime_ticket.hpp"

#include <array>

#include "support/base64.hpp"
#include "support/crypto.hpp"
#include "support/json/json.hpp"
#include "support/time.hpp"

namespace ostrel::runtime_auth {

namespace json = support::json;

namespace {
// 16 bytes are 128 bits, which come out as 22 characters of unpadded base64.
constexpr std::size_t kTicketIdBytes = 16;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns a view into the caller's text, which has to outlive it. Text of nothing but blanks is
// used up by the first loop, so the second finds it empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

std::string encode_ticket_header() {
  json::Value header = json::Value::object();
  header["alg"] = "HS256";
  header["typ"] = "JWT";
  return support::encode_base64url(json::write_compact(header));
}

std::string encode_ticket_claims(const TicketClaims &claims) {
  json::Value out = json::Value::object();
  out["iss"] = claims.iss;
  out["aud"] = claims.aud;
  out["sub"] = claims.sub;
  // An absent optional claim leaves its key out altogether; it is not written as null.
  if (claims.sid) out["sid"] = *claims.sid;
  if (claims.active_team_id) out["active_team_id"] = *claims.active_team_id;
  if (claims.session_epoch) out["session_epoch"] = *claims.session_epoch;
  if (claims.team_ids) out["team_ids"] = *claims.team_ids;
  out["jti"] = claims.jti;
  out["iat"] = claims.iat;
  out["exp"] = claims.exp;
  return support::encode_base64url(json::write_compact(out));
}

std::optional<std::string> normalize_string(std::string_view text) {
  auto trimmed = trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> normalize_team_ids(const std::vector<std::string> &ids) {
  std::vector<std::string> out;
  for (const auto &id : ids)
    if (auto normalized = normalize_string(id)) out.push_back(std::move(*normalized));
  return out;
}

Result<std::string> issue_ticket(std::string_view shared_secret, const TicketRequest &request,
                                 std::chrono::system_clock::time_point now) {
  TicketClaims claims;
  auto subject = normalize_string(request.subject);
  if (!subject) return fail("Missing runtime ticket subject");
  claims.sub = std::move(*subject);

  const auto since_epoch = now.time_since_epoch();
  // Checked before the cast to seconds, which rounds toward zero: half a second before the epoch
  // would otherwise become 0 and pass.
  if (since_epoch < std::chrono::system_clock::duration::zero())
    return fail("System clock is before Unix epoch: the clock reads " +
                support::format_rfc3339_utc(now));
  // Fractions are dropped: a clock at 1000.9 s gives iat 1000 and exp 1300.
  claims.iat = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  claims.exp = claims.iat + kTicketLifetimeSeconds;

  // A session id of only blanks normalizes to none, so the claim is left out rather than sent
  // empty.
  if (request.session_id) claims.sid = normalize_string(*request.session_id);
  if (request.active_team_id) claims.active_team_id = normalize_string(*request.active_team_id);
  claims.session_epoch = request.session_epoch;
  if (request.team_ids) {
    auto ids = normalize_team_ids(*request.team_ids);
    // A list whose entries are all blank is treated like no list, so the claims never carry an
    // empty team_ids array made here.
    if (!ids.empty()) claims.team_ids = std::move(ids);
  }

  std::array<std::uint8_t, kTicketIdBytes> id{};
  if (!support::fill_random(id)) return fail("Failed to generate runtime ticket id");
  claims.jti = support::encode_base64url(id);

  // The signature covers exactly these characters, dot included. The same string is reused for the
  // result, since encoding the claims a second time could yield other bytes than those signed.
  std::string signing_input = encode_ticket_header() + "." + encode_ticket_claims(claims);
  const auto signature = support::hmac_sha256(shared_secret, signing_input);
  return signing_input + "." + support::encode_base64url(signature);
}

}  // namespace ostrel::runtime_auth
