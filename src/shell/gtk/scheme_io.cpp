#include "shell/gtk/scheme_io.hpp"

#include <webkit2/webkit2.h>

namespace ostrel::shell::gtk {

Result<SchemeRequest> read_scheme_request(WebKitURISchemeRequest *request, std::size_t max_body) {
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
  GInputStream *body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return out;
  std::uint8_t chunk[64 * 1024];
  Status status = ok();
  while (true) {
    GError *error = nullptr;
    gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, &error);
    if (n < 0) {
      status = fail(std::string("cannot read the request body: ") +
                    (error ? error->message : "unknown error"));
      g_clear_error(&error);
      break;
    }
    if (n == 0) break;
    if (out.body.size() + static_cast<std::size_t>(n) > max_body) {
      status = fail("the request body is too large");
      break;
    }
    out.body.insert(out.body.end(), chunk, chunk + n);
  }
  g_object_unref(body);
  if (!status) return fail(status.error());
  return out;
}

void finish_scheme_request(WebKitURISchemeRequest *request, const SchemeResponse &response) {
  GBytes *bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse *answer =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto &[name, value] : response.headers) {
    if (iequals_ascii(name, "Content-Type"))
      webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

PendingRequest::PendingRequest(WebKitURISchemeRequest *request)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

PendingRequest::~PendingRequest() { g_object_unref(request_); }

void PendingRequest::finish(const SchemeResponse &response) {
  if (finished_) return;
  finished_ = true;
  finish_scheme_request(request_, response);
}

}  // namespace ostrel::shell::gtk
