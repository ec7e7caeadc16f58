#pragma once
// The records the web interface sends with the diagnostics commands, and
// their readers: each an object, or an array of its values in field order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/json.hpp"

namespace ostrel::error_log {

// The argument `payload` of append_error_log; null counts as absent.
struct ErrorLogPayload {
  std::string source;
  std::optional<std::string> component;
  std::optional<std::string> level;
  std::string message;
  std::optional<support::json::Value> error;
  std::optional<support::json::Value> request;
  std::optional<support::json::Value> response;
  std::optional<support::json::Value> details;
};

Result<ErrorLogPayload> read_error_log_payload(const support::json::Value &value);

}  // namespace ostrel::error_log

namespace ostrel::contacts_log {

enum class Event {
  RequestFinished,
  RefreshClicked,
  RefreshAccepted,
  RefreshStatusChanged,
  RefreshCheckFailed,
  RefreshCheckRecovered,
  RefreshRestored,
  RefreshRejected,
  NoticeShown,
  NoticeAcknowledged,
  NoticeFailed,
};

enum class Operation {
  List,
  Detail,
  Update,
  BlacklistAdd,
  TagsList,
  TagsCreate,
  TagsUpdate,
  TagsDelete,
  TagAssign,
  TagRemove,
  BlacklistList,
  BlacklistRemove,
  ClassificationRead,
  ClassificationUpdate,
  RuleRead,
  RuleUpdate,
  SyncStatus,
  Refresh,
  RefreshStatus,
  Preview,
};

enum class ResultState { Succeeded, Failed, Cancelled, Pending, Running, NoEvidence, Obsolete };

enum class Reason {
  HttpError,
  RequestFailed,
  Cancelled,
  InvalidResponse,
  Unavailable,
  DisplayFailed
};

// The snake_case text of each value, as on the wire.
std::string_view to_text(Event value);
std::string_view to_text(Operation value);
std::string_view to_text(ResultState value);
std::string_view to_text(Reason value);

// The argument `payload` of append_contacts_ui_log.
struct ContactsLogPayload {
  Event event = Event::RequestFinished;
  std::optional<Operation> operation;
  std::optional<ResultState> result;
  std::optional<Reason> reason;
  std::optional<std::string> account_id;
  std::optional<std::string> request_id;
  std::optional<std::string> contact_id;
  std::optional<std::string> job_id;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint16_t> status_code;
};

// A value outside its vocabulary is refused like a wrong type.
Result<ContactsLogPayload> read_contacts_log_payload(const support::json::Value &value);

}  // namespace ostrel::contacts_log

namespace ostrel::support::json {
template <>
struct Reader<error_log::ErrorLogPayload> {
  static Result<error_log::ErrorLogPayload> read(const Value &v) {
    return error_log::read_error_log_payload(v);
  }
};
template <>
struct Reader<contacts_log::ContactsLogPayload> {
  static Result<contacts_log::ContactsLogPayload> read(const Value &v) {
    return contacts_log::read_contacts_log_payload(v);
  }
};
}  // namespace ostrel::support::json
