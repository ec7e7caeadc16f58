#pragma once
// The wire form of commands between a page and a desktop backend: the page's
// bridge POSTs each call to "ipc://localhost/<command>" and reads the answer
// from the response. Whether a call comes from the application's own pages is
// decided from the browser-set Origin header alone; the page cannot set it.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/channel.hpp"
#include "shell/request.hpp"
#include "shell/scheme.hpp"
#include "support/json/json.hpp"
#include "support/result.hpp"

namespace ostrel::shell::ipc {

inline constexpr std::string_view kScheme = "ipc";
// The request header in which a page's bridge names the page (see Pages).
inline constexpr std::string_view kPageHeader = "Ostrel-Page";
// Request bodies larger than this are refused before they are read whole.
inline constexpr std::size_t kMaxBodyBytes = 512u * 1024 * 1024;
// A body up to this size is read and parsed where the request arrives (the
// main thread), in the order the requests came; a longer one on a thread of
// its own.
inline constexpr std::size_t kInlineBodyBytes = 64 * 1024;

// "<scheme>://localhost", the origin of the pages the app scheme serves.
std::string app_origin(std::string_view app_scheme);

// The page address of a window: a name relative to the app scheme's pages
// ("index.html") or an absolute address, which stands as it is.
std::string page_url(std::string_view app_scheme, std::string_view url);

// Local only when the header is present and equals the app origin exactly;
// a missing header, "null" and every other origin are remote.
Origin classify_origin(const std::string *origin_header, std::string_view app_origin);

struct Call {
  std::string command;
  Payload payload;
  Headers headers;
  Origin origin;
  std::string page;  // the page token of the caller's bridge; empty when absent or malformed
};

// A request the scheme answers itself, without a command: a CORS preflight
// or a malformed call.
struct Refusal {
  SchemeResponse response;
};

// Reads the head of one request of the ipc scheme (its body is not looked
// at): OPTIONS is a preflight; POST is a call whose path names the command
// (percent-encoded). The call's payload is still to be read (read_payload).
std::variant<Call, Refusal> read_head(const SchemeRequest &request, std::string_view app_origin);

// A body is JSON, or raw bytes with Content-Type application/octet-stream.
enum class BodyKind { json, bytes };
BodyKind body_kind(const Headers &headers);

// Reads a call's payload from its body as `read` gives it: raw bytes, or JSON
// parsed as it arrives (an empty body is {}). The first byte past `limit`
// ends the reading with "the request body is too large"; nothing after it is
// read. Every failure is the text the call is refused with.
Result<Payload> read_payload(BodyKind kind, const support::json::ReadSome &read, std::size_t limit,
                             const support::json::ParseOptions &options);

// Reads a body only to count it, holding nothing: fails with "the request
// body is too large" at the first byte past `limit`, or with the reading's
// own failure.
Status check_body_size(const support::json::ReadSome &read, std::size_t limit);

// read_head and read_payload of a request whose body is in memory.
std::variant<Call, Refusal> read_request(const SchemeRequest &request, std::string_view app_origin,
                                         const support::json::ParseOptions &options = {});

// The refusal of a call whose payload could not be read: 400 with the text.
SchemeResponse payload_refusal(const std::string &error);

// The response for an answer: 200 with JSON or raw bytes, or 400 with the error value as JSON.
SchemeResponse answer_response(Answer answer);

// The script that defines window.__OSTREL_IPC__ in a top frame.
std::string bridge_script();
// The script that hands a message to callback `id` of the page `page`; any
// other page ignores it.
std::string callback_script(const std::string &page, std::uint64_t id, const Json &message);

}  // namespace ostrel::shell::ipc
