/*
 * Turns the JSON payloads of two logging commands into typed structs. Each reader wraps the value
 * in a json::Record, takes the fields one by one in declaration order and ends with finish(). The
 * contacts reader also maps four fields from fixed words to enums through vocabulary(), and the
 * to_text overloads map them back using the same tables. Those tables and the enums in the header
 * are tied only by position, so both must change together.
 */
#include "diagnostics/payloads.hpp"

#include <array>

namespace ostrel::error_log {

// A null source or message is missing, not of the wrong type.
Result<ErrorLogPayload> read_error_log_payload(const support::json::Value &value) {
  namespace json = support::json;
  // The 8 equals the number of fields read below. Because the record may also arrive as an array
  // of values, the order of these reads is part of the format, and moving one would change which
  // element it takes.
  json::Record r(value, "ErrorLogPayload", 8);
  ErrorLogPayload out;
  out.source = OSTREL_TRY(r.required_non_null<std::string>("source"));
  out.component = OSTREL_TRY(r.optional<std::string>("component"));
  // Level stays free text here; no list of allowed words is applied.
  out.level = OSTREL_TRY(r.optional<std::string>("level"));
  out.message = OSTREL_TRY(r.required_non_null<std::string>("message"));
  // These last four fields are kept as raw JSON, so their shape is neither checked nor interpreted
  // here.
  out.error = OSTREL_TRY(r.optional<json::Value>("error"));
  out.request = OSTREL_TRY(r.optional<json::Value>("request"));
  out.response = OSTREL_TRY(r.optional<json::Value>("response"));
  out.details = OSTREL_TRY(r.optional<json::Value>("details"));
  OSTREL_TRY(r.finish());
  return out;
}

}  // namespace ostrel::error_log

namespace ostrel::contacts_log {
namespace {

namespace json = support::json;

// Entry i is the text of the enumerator with value i. A declared size larger than the list would
// leave empty entries at the end, which would match an empty string.
constexpr std::array<std::string_view, 11> kEvents = {
    "request_finished",     "refresh_clicked",         "refresh_accepted", "refresh_status_changed",
    "refresh_check_failed", "refresh_check_recovered", "refresh_restored", "refresh_rejected",
    "notice_shown",         "notice_acknowledged",     "notice_failed"};
constexpr std::array<std::string_view, 20> kOperations = {"list",
                                                          "detail",
                                                          "update",
                                                          "blacklist_add",
                                                          "tags_list",
                                                          "tags_create",
                                                          "tags_update",
                                                          "tags_delete",
                                                          "tag_assign",
                                                          "tag_remove",
                                                          "blacklist_list",
                                                          "blacklist_remove",
                                                          "classification_read",
                                                          "classification_update",
                                                          "rule_read",
                                                          "rule_update",
                                                          "sync_status",
                                                          "refresh",
                                                          "refresh_status",
                                                          "preview"};
constexpr std::array<std::string_view, 7> kResultStates = {
    "succeeded", "failed", "cancelled", "pending", "running", "no_evidence", "obsolete"};
constexpr std::array<std::string_view, 6> kReasons = {"http_error",  "request_failed",
                                                      "cancelled",   "invalid_response",
                                                      "unavailable", "display_failed"};

// "unknown variant `x`, expected one of `a`, `b`".
template <class E, std::size_t N>
auto vocabulary(const std::array<std::string_view, N> &names) {
  // Capturing by reference works because the tables have static storage and so outlive the
  // returned reader.
  return [&names](const json::Value &v) -> Result<E> {
    // This test must come first, since get_ref below needs a string.
    if (!v.is_string()) return json::invalid_type(v, "a string");
    const auto &text = v.get_ref<const std::string &>();
    // The match is exact and case-sensitive, and the index becomes the enum value: "failed" is
    // found at 1 in kResultStates, giving ResultState::Failed.
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == text) return static_cast<E>(i);
    std::string message = "unknown variant `" + text + "`, expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) message += ", ";
      message += "`" + std::string(names[i]) + "`";
    }
    return fail(std::move(message));
  };
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole run. The index is
// unchecked: value must be a declared enumerator.
std::string_view to_text(Event value) { return kEvents[static_cast<std::size_t>(value)]; }
std::string_view to_text(Operation value) { return kOperations[static_cast<std::size_t>(value)]; }
std::string_view to_text(ResultState value) {
  return kResultStates[static_cast<std::size_t>(value)];
}
std::string_view to_text(Reason value) { return kReasons[static_cast<std::size_t>(value)]; }

// Fields are checked one at a time, never against each other: a result of "failed" with no reason
// is accepted.
Result<ContactsLogPayload> read_contacts_log_payload(const json::Value &value) {
  json::Record r(value, "ContactsLogPayload", 10);
  ContactsLogPayload out;
  // The enum is named by hand and only the table's size is deduced, so a mismatched enum and table
  // would still compile.
  out.event = OSTREL_TRY(r.required("event", vocabulary<Event>(kEvents)));
  out.operation = OSTREL_TRY(r.optional("operation", vocabulary<Operation>(kOperations)));
  out.result = OSTREL_TRY(r.optional("result", vocabulary<ResultState>(kResultStates)));
  out.reason = OSTREL_TRY(r.optional("reason", vocabulary<Reason>(kReasons)));
  out.account_id = OSTREL_TRY(r.optional<std::string>("accountId"));
  out.request_id = OSTREL_TRY(r.optional<std::string>("requestId"));
  out.contact_id = OSTREL_TRY(r.optional<std::string>("contactId"));
  out.job_id = OSTREL_TRY(r.optional<std::string>("jobId"));
  out.duration_ms = OSTREL_TRY(r.optional<std::uint64_t>("durationMs"));
  out.status_code = OSTREL_TRY(r.optional<std::uint16_t>("statusCode"));
  OSTREL_TRY(r.finish());
  return out;
}

}  // namespace ostrel::contacts_log
