/*
 * Translates between scheme requests and command calls. read_head answers preflights and turns
 * away what names no command, body_kind and read_payload then pull the body through a size-limited
 * reader, and read_request chains these steps for a body already in memory. An Answer leaves
 * through answer_response, while later messages reach the page as script text from
 * callback_script, which calls the object that bridge_script installs. The page token ties both
 * directions together: the bridge sends it with its calls and drops messages carrying another one.
 * The functions keep no state between calls.
 */
#include "shell/ipc_protocol.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "support/json/json.hpp"
#include "support/url/encoding.hpp"

namespace ostrel::shell::ipc {
namespace {

constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kBytesType = "application/octet-stream";

// Every answer may be read by the page that asked, whatever its origin: a
// remote page must see its refusal, and what it may call is decided by origin.
void add_cors(SchemeResponse &response) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
}

// The value is always serialized, so an error text x travels as the JSON string "x" with its
// quotes, which the bridge parses back and throws.
SchemeResponse json_response(int status, const Json &value) {
  SchemeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::string(kJsonType));
  add_cors(response);
  std::string text = support::json::write_compact(value);
  response.body.assign(text.begin(), text.end());
  return response;
}

// The status and text become a finished response, so a caller can send a Refusal without knowing
// why it arose.
Refusal refuse(int status, const std::string &error) {
  return Refusal{json_response(status, Json(error))};
}

// Header names as a preflight lists them: tokens separated by commas and spaces.
bool header_list(std::string_view text) {
  for (char c : text) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    if (!token && c != ',' && c != ' ') return false;
  }
  return true;
}

// Fetches with a JSON or octet-stream body and the Ostrel-Page header make a browser ask first
// when they cross origins. The asked header list is echoed when it consists of plain names, so
// callers' own headers pass too; any other character in it falls back to Content-Type alone. The
// browser may reuse the answer for 600 seconds.
SchemeResponse preflight(const SchemeRequest &request) {
  SchemeResponse response;
  response.status = 204;
  add_cors(response);
  response.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
  const std::string *asked = request.headers.find("Access-Control-Request-Headers");
  response.headers.emplace_back("Access-Control-Allow-Headers",
                                asked && header_list(*asked) ? *asked : "Content-Type");
  response.headers.emplace_back("Access-Control-Max-Age", "600");
  return response;
}

// The decoded path of "ipc://localhost/<command>?…", without its leading "/".
std::string command_of(std::string_view url) {
  auto scheme_end = url.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view path = rest.substr(slash + 1);
  // Cut before decoding, so that an encoded "?" or "#" inside a command name stays part of the
  // name.
  path = path.substr(0, path.find_first_of("?#"));
  return support::url_detail::percent_decode(path);
}

// A page token as bridges draw them: a short run of letters, digits, "-" and "_".
std::string page_token(const std::string *header) {
  if (!header || header->empty() || header->size() > 64) return {};
  for (char c : *header) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    if (!token) return {};
  }
  return *header;
}

// Parameters and the spaces before them are dropped and case is ignored, so "Application/JSON ;
// charset=utf-8" matches application/json. Leading spaces are not trimmed.
bool media_type_is(const std::string *content_type, std::string_view type) {
  if (!content_type) return false;
  std::string_view value = *content_type;
  value = value.substr(0, value.find(';'));
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  return iequals_ascii(value, type);
}

}  // namespace

std::string app_origin(std::string_view app_scheme) {
  return std::string(app_scheme) + "://localhost";
}

std::string page_url(std::string_view app_scheme, std::string_view url) {
  if (url.find("://") != std::string_view::npos) return std::string(url);
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return app_origin(app_scheme) + "/" + std::string(url);
}

// Local takes an exact match with the app's origin; even a trailing slash makes it remote. A
// request without an Origin header counts as remote with an empty URL, so absence never grants
// local standing.
Origin classify_origin(const std::string *origin_header, std::string_view app_origin) {
  if (origin_header && *origin_header == app_origin) return Origin::local();
  return Origin::remote(origin_header ? *origin_header : std::string());
}

// Looks at everything except the body, leaving the payload for read_payload. A preflight's 204
// also comes back as a Refusal: the type means that the response is ready and no command runs.
std::variant<Call, Refusal> read_head(const SchemeRequest &request, std::string_view app_origin) {
  if (iequals_ascii(request.method, "OPTIONS")) return Refusal{preflight(request)};
  if (!iequals_ascii(request.method, "POST"))
    return refuse(405, "method " + request.method + " is not allowed for commands");
  Call call;
  call.command = command_of(request.url);
  if (call.command.empty()) return refuse(400, "the request names no command");
  call.origin = classify_origin(request.headers.find("Origin"), app_origin);
  call.page = page_token(request.headers.find(kPageHeader));
  call.headers = request.headers;
  return call;
}

// An absent or unknown content type is treated as JSON, so such a body has to parse.
BodyKind body_kind(const Headers &headers) {
  return media_type_is(headers.find("Content-Type"), kBytesType) ? BodyKind::bytes
                                                                  : BodyKind::json;
}

namespace {
constexpr const char *kTooLarge = "the request body is too large";
}

// Reads the body to its end only to count it, overwriting the same scratch buffer each time. A
// read of zero bytes marks the end.
Status check_body_size(const support::json::ReadSome &read, std::size_t limit) {
  std::vector<char> scratch(64 * 1024);
  std::size_t total = 0;
  for (;;) {
    // Asks for at most one byte beyond the limit, which is enough to detect an excess. With a
    // limit of 10 and 10 bytes read, it asks for 1: getting 0 means the body fits exactly, getting
    // 1 makes the total 11 and fails.
    auto got = read(scratch.data(), std::min(scratch.size(), limit - total + 1));
    if (!got) return fail(got.error());
    if (*got == 0) return ok();
    total += *got;
    if (total > limit) return fail(kTooLarge);
  }
}

Result<Payload> read_payload(BodyKind kind, const support::json::ReadSome &read, std::size_t limit,
                             const support::json::ParseOptions &options) {
  // The body's own failures are told apart from the JSON's.
  std::optional<std::string> failed;
  std::size_t total = 0;
  // Wraps the caller's reader for both body kinds, counting bytes and enforcing the limit. It
  // notes its own error in failed because the JSON parser sees only a reader that stopped.
  auto bounded = [&](char *buffer, std::size_t size) -> Result<std::size_t> {
    auto got = read(buffer, std::min(size, limit - total + 1));
    if (!got) {
      failed = got.error();
      return fail(*failed);
    }
    total += *got;
    if (total > limit) {
      failed = kTooLarge;
      return fail(*failed);
    }
    return *got;
  };
  if (kind == BodyKind::bytes) {
    // Blocks, growing to 1 MiB, so that growing never copies what is already there.
    constexpr std::size_t kFirstBlock = 4096, kBlock = 1u << 20;
    std::vector<Bytes> blocks;
    for (;;) {
      // Short reads keep filling the same block; a new one starts only when the last is full. Each
      // new block is as large as all that came before, within the two bounds: 4096, 4096, 8192,
      // 16384 and so on when reserve gives exactly what is asked.
      if (blocks.empty() || blocks.back().size() == blocks.back().capacity())
        blocks.emplace_back().reserve(std::min(kBlock, std::max(kFirstBlock, total)));
      Bytes &block = blocks.back();
      const std::size_t used = block.size();
      const std::size_t room = block.capacity() - used;
      // Opens the whole block for the reader to write into directly. This stays within the
      // reserved capacity, so nothing is reallocated, and the resize after the read trims the
      // block to what arrived.
      block.resize(block.capacity());
      auto got = bounded(reinterpret_cast<char *>(block.data() + used), room);
      block.resize(used + (got ? *got : 0));
      if (!got) return fail(*failed);
      if (*got == 0) break;
    }
    Bytes out;
    out.reserve(total);
    for (auto &block : blocks) {
      out.insert(out.end(), block.begin(), block.end());
      block = {};
    }
    return Payload(std::move(out));
  }
  auto parsed = support::json::parse_stream(bounded, options);
  // Must come before the parse result is looked at, or an oversized or broken body would be
  // reported as invalid JSON.
  if (failed) return fail(*failed);
  if (!parsed) {
    // An empty body is no valid JSON, yet a command without arguments may send one; it counts as
    // an empty object.
    if (total == 0) return Payload(Json::object());
    return fail("the command body is not valid JSON: " + parsed.error());
  }
  return Payload(std::move(*parsed));
}

std::variant<Call, Refusal> read_request(const SchemeRequest &request, std::string_view app_origin,
                                         const support::json::ParseOptions &options) {
  auto head = read_head(request, app_origin);
  // Points into head, so filling in the payload through it completes the very value returned at
  // the end.
  auto *call = std::get_if<Call>(&head);
  if (call == nullptr) return head;
  std::size_t at = 0;
  auto read = [&](char *buffer, std::size_t size) -> Result<std::size_t> {
    // Once the body is used up n is 0, which read_payload takes as the end.
    const std::size_t n = std::min(size, request.body.size() - at);
    std::copy_n(request.body.data() + at, n, reinterpret_cast<std::uint8_t *>(buffer));
    at += n;
    return n;
  };
  auto payload = read_payload(body_kind(call->headers), read, kMaxBodyBytes, options);
  if (!payload) return Refusal{payload_refusal(payload.error())};
  call->payload = std::move(*payload);
  return head;
}

SchemeResponse payload_refusal(const std::string &error) { return json_response(400, Json(error)); }

// Takes the answer by value so that raw bytes can be moved into the response. Errors use status
// 400, which is how the bridge knows to reject instead of resolve.
SchemeResponse answer_response(Answer answer) {
  if (auto *ok = std::get_if<Answer::Ok>(&answer.content)) return json_response(200, ok->value);
  if (auto *error = std::get_if<Answer::Error>(&answer.content))
    return json_response(400, error->value);
  SchemeResponse response;
  response.status = 200;
  response.headers.emplace_back("Content-Type", std::string(kBytesType));
  add_cors(response);
  response.body = std::move(std::get<Answer::Raw>(answer.content).bytes);
  return response;
}

// Page and message are written as JSON, so quotes in them cannot end the literal early. For page
// "ab", id 3 and a null message the call reads __callback("ab",3,null). The leading && makes the
// script do nothing in a document without the bridge.
std::string callback_script(const std::string &page, std::uint64_t id, const Json &message) {
  return "window.__OSTREL_IPC__&&window.__OSTREL_IPC__.__callback(" +
         support::json::write_compact(Json(page)) + "," + std::to_string(id) + "," +
         support::json::write_compact(message) + ");";
}

// Running the script twice in a document keeps the first bridge, with its token and callbacks.
// invoke percent-encodes the command name, which command_of undoes. unlisten drops the callback at
// once but tells the host only after registration has given an event id, so messages arriving in
// between find no callback and are ignored.
std::string bridge_script() {
  return R"js((function () {
  "use strict";
  if (window.__OSTREL_IPC__) return;
  // Names this document in every call. Callbacks are numbered from 1 on each
  // page, so a late message for an earlier page of the same web view must not
  // reach this one's callback of that number.
  const page = (() => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  })();
  const callbacks = new Map();
  let nextCallback = 1;

  // Resolves with the answer; rejects with the command's error value.
  function invoke(command, args, options) {
    let body, kind;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      body = args;
      kind = "application/octet-stream";
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      kind = "application/json";
    }
    // A plain object unless the caller adds headers: a Headers object costs
    // the web process measurably more per call. POST answers are never
    // cached, so the request needs no cache mode.
    let headers;
    if (options && options.headers) {
      headers = new Headers(options.headers);
      headers.set("Content-Type", kind);
      headers.set("Ostrel-Page", page);
    } else {
      headers = { "Content-Type": kind, "Ostrel-Page": page };
    }
    return fetch("ipc://localhost/" + encodeURIComponent(command), {
      method: "POST", body, headers,
    }).then(async (response) => {
      const type = response.headers.get("Content-Type") || "";
      if (type.startsWith("application/octet-stream")) {
        if (response.ok) return response.arrayBuffer();
        throw await response.text();
      }
      const text = await response.text();
      const value = text === "" ? null : JSON.parse(text);
      if (!response.ok) throw value;
      return value;
    });
  }

  // Makes fn a callback of this page; its id goes to the host as a command's
  // argument (a listener's handler, a channel).
  function callback(fn) {
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }

  function removeCallback(id) {
    callbacks.delete(id);
  }

  // Calls handler(payload) for each event of that name, through the event
  // facility. Returns the unlisten function; its `ready` settles once the
  // host has the listener (events emitted before that are not heard).
  function listen(event, handler, options) {
    const id = callback((message) => handler(message.payload));
    const target = options && options.target !== undefined ? options.target : { kind: "Any" };
    const registered = invoke("plugin:event|listen", { event, target, handler: id });
    let ended = false;
    const unlisten = () => {
      if (ended) return;
      ended = true;
      removeCallback(id);
      registered.then((eventId) => invoke("plugin:event|unlisten", { event, eventId }))
        .catch(() => {});
    };
    unlisten.ready = registered.then(() => undefined, (error) => {
      removeCallback(id);
      throw error;
    });
    unlisten.ready.catch(() => {});
    return unlisten;
  }

  // A channel for one call: pass the returned text as the command's argument.
  function channel(onmessage) {
    return "__CHANNEL__:" + callback(onmessage);
  }

  function __callback(forPage, id, message) {
    if (forPage !== page) return;
    const fn = callbacks.get(id);
    if (!fn) return;
    try { fn(message); } catch (error) { console.error(error); }
  }

  Object.defineProperty(window, "__OSTREL_IPC__", {
    value: Object.freeze({ invoke, listen, channel, callback, removeCallback, __callback }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)js";
}

}  // namespace ostrel::shell::ipc
