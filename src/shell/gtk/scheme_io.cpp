/*
 * Carries custom-scheme requests from WebKit into the shell's own types and sends the answers
 * back. A request is read as its head alone or together with its body, which `BodyStream` supplies
 * from a read-ahead buffer first and from the GIO stream after that. `read_body` can count a body
 * on a second stream before it reads the first. `PendingRequest` keeps a request alive until it is
 * answered, and at most once. WebKit objects held here may be let go on another thread, so their
 * last step is passed to the main loop.
 */
#include "shell/gtk/scheme_io.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>

namespace ostrel::shell::gtk {
namespace {

// Drops a reference on the main thread: at once there, else from the loop.
void unref_on_main(gpointer object) {
  // Owning the default context is how the main thread is recognised while it runs the loop.
  if (g_main_context_is_owner(g_main_context_default())) {
    g_object_unref(object);
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        g_object_unref(data);
        // Removes the idle source after one run, so the reference is dropped exactly once.
        return G_SOURCE_REMOVE;
      },
      object, nullptr);
}

}  // namespace

SchemeRequest read_scheme_head(WebKitURISchemeRequest *request) {
  SchemeRequest out;
  const char *method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method ? method : "GET";
  const char *uri = webkit_uri_scheme_request_get_uri(request);
  out.url = uri ? uri : "";
  if (SoupMessageHeaders *headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        +[](const char *name, const char *value, gpointer data) {
          static_cast<Headers *>(data)->add(name, value);
        },
        &out.headers);
  }
  return out;
}

Result<SchemeRequest> read_scheme_request(WebKitURISchemeRequest *request, std::size_t max_body) {
  SchemeRequest out = read_scheme_head(request);
  // A request without a body is returned with `out.body` as constructed.
  auto body = BodyStream::of(request);
  if (!body) return out;
  // A body that ends within what is read ahead needs no count first.
  auto measure = body->read_ahead(ipc::kInlineBodyBytes) ? nullptr : BodyStream::of(request);
  // Never set: this read has no shutdown to watch for, but `read_body` needs a flag.
  const std::atomic<bool> stopping{false};
  auto read = read_body(*body, measure.get(), ipc::BodyKind::bytes, {}, max_body, stopping);
  if (!read) return fail(read.error());
  // The bytes kind was asked for above, so the payload holds that alternative.
  out.body = std::get<Bytes>(std::move(*read));
  return out;
}

std::shared_ptr<BodyStream> BodyStream::of(WebKitURISchemeRequest *request) {
  GInputStream *stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return nullptr;
  return std::make_shared<BodyStream>(stream);
}

BodyStream::BodyStream(GInputStream *stream) : stream_(stream) {}

// The stream reference taken over in the constructor ends here, on whichever thread drops the last
// `BodyStream`.
BodyStream::~BodyStream() { unref_on_main(stream_); }

Result<std::size_t> BodyStream::read_stream(char *buffer, std::size_t size) {
  // An error or the end is remembered, and the stream is not touched again: later calls repeat the
  // same answer.
  if (error_) return fail(*error_);
  if (ended_) return std::size_t{0};
  GError *error = nullptr;
  gssize n = g_input_stream_read(stream_, buffer, size, nullptr, &error);
  if (n < 0) {
    error_ = std::string("cannot read the request body: ") +
             (error ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(*error_);
  }
  if (n == 0) ended_ = true;
  return static_cast<std::size_t>(n);
}

bool BodyStream::read_ahead(std::size_t n) {
  // Grown as the body arrives: a call's body is mostly a few bytes, and
  // making room for all of `n` at once would clear that much every call.
  std::size_t have = 0;
  while (have < n) {
    // For an `n` of 10000 the buffer grows to 4096, 8192 and then 10000 bytes. A body of 300 bytes
    // stays at the first step: one read gives 300, the next gives 0 and ends the loop.
    const std::size_t room = std::min(n, std::max<std::size_t>(have * 2, 4096));
    ahead_.resize(room);
    auto got = read_stream(ahead_.data() + have, room - have);
    if (!got || *got == 0) break;
    have += *got;
  }
  ahead_.resize(have);
  // True when the end or an error was met. A body of exactly `n` bytes gives false, because the
  // loop stops before a read could show the end.
  return ended_ || error_.has_value();
}

Result<std::size_t> BodyStream::read(char *buffer, std::size_t size) {
  // Bytes read ahead are handed out first, so the caller sees the body in order. An error met
  // while reading ahead surfaces only after them, from `read_stream`.
  if (ahead_at_ < ahead_.size()) {
    const std::size_t n = std::min(size, ahead_.size() - ahead_at_);
    std::memcpy(buffer, ahead_.data() + ahead_at_, n);
    ahead_at_ += n;
    // Frees the buffer. It is empty from now on, so `ahead_at_` is past its end and later reads go
    // to the stream.
    if (ahead_at_ == ahead_.size()) ahead_ = {};
    return n;
  }
  return read_stream(buffer, size);
}

Result<Payload> read_body(BodyStream &body, BodyStream *measure, ipc::BodyKind kind,
                                const support::json::ParseOptions &options, std::size_t limit,
                                const std::atomic<bool> &stopping) {
  auto from = [&stopping](BodyStream &stream) {
    return [&stopping, &stream](char *buffer, std::size_t size) -> Result<std::size_t> {
      // Checked before each chunk, so a long body stops at the next read when the host shuts down.
      if (stopping) return fail("the host is shutting down");
      return stream.read(buffer, size);
    };
  };
  // Counting uses up the stream it reads, hence the separate `measure`. A body over the limit
  // fails here, before any of it is stored.
  if (measure) OSTREL_TRY(ipc::check_body_size(from(*measure), limit));
  return ipc::read_payload(kind, from(body), limit, options);
}

void finish_scheme_request(WebKitURISchemeRequest *request, SchemeResponse response) {
  // Taken before the body is moved out, since the moved-from body no longer tells its size.
  const gsize size = response.body.size();
  // The bytes move to the heap without being copied. `GBytes` owns them from here and deletes them
  // with its last reference, which may be long after this function returns.
  auto *body = new Bytes(std::move(response.body));
  GBytes *bytes = g_bytes_new_with_free_func(body->data(), size,
                                             +[](gpointer data) { delete static_cast<Bytes *>(data); },
                                             body);
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse *answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto &[name, value] : response.headers) {
    // WebKit takes the content type from its own setter; the header is still added to the list
    // with the others.
    if (iequals_ascii(name, "Content-Type"))
      webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer);
  // These drop only the local references: the request holds the response, which holds the stream,
  // which holds the bytes.
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Takes its own reference, so the request outlives the WebKit callback that delivered it.
PendingRequest::PendingRequest(WebKitURISchemeRequest *request)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

PendingRequest::~PendingRequest() { unref_on_main(request_); }

void PendingRequest::finish(SchemeResponse response) {
  // A second answer is ignored. The flag is set before finishing, so a repeated call cannot finish
  // the request twice.
  if (finished_) return;
  finished_ = true;
  finish_scheme_request(request_, std::move(response));
}

}  // namespace ostrel::shell::gtk
