// The baseline of the bridge benchmark: the smallest WebKitGTK program that
// answers the page's fetches from custom schemes, linked with GTK and
// WebKitGTK alone. Its schemes are registered as the desktop backend
// registers its own (secure, CORS-enabled):
//   app://localhost/call         a JSON answer at once, on the main thread
//   app://localhost/call-async   the same answer made on a worker thread and
//                                handed back to the main loop
//   peer://localhost/call        the bridge's cross-origin fetch: another
//                                scheme, answered with CORS headers, its
//                                preflight answered too
//   app://localhost/report       prints "result " and the page's figures;
//                                the program exits when its standard input ends
//   ipc://localhost/<command>    the host's bridge script (injected under
//                                another name) answered at once with the same
//                                headers as the host answers: what the page's
//                                side of the bridge costs on a bare host
//
//   bench_bridge_minimal QUERY

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/page.hpp"
#include "minimal_exit.hpp"
#include "shell/ipc_protocol.hpp"

namespace {

constexpr const char *kAnswer = R"({"platform":"linux","arch":"x64"})";

std::string read_body(WebKitURISchemeRequest *request) {
  std::string body;
  GInputStream *stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[4096];
  for (gssize n; (n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0;)
    body.append(buffer, static_cast<std::size_t>(n));
  g_object_unref(stream);
  return body;
}

// The CORS headers of an answer: none (same origin); the one the host sends
// with every answer; or the peer's full set, a preflight's too.
enum class Cors { none, host, peer };

void finish(WebKitURISchemeRequest *request, guint status, const char *type, std::string body,
            Cors cors) {
  const gsize size = body.size();
  GBytes *bytes = g_bytes_new(body.data(), size);
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (type) webkit_uri_scheme_response_set_content_type(response, type);
  if (cors != Cors::none) {
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (type) soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    if (cors == Cors::peer) {
      soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST, OPTIONS");
      soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type, Ostrel-Page");
      soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The worker: answers made off the main thread come back through the main loop.
GAsyncQueue *g_work = nullptr;

struct Answer {
  WebKitURISchemeRequest *request;
  std::string body;
};

gpointer worker(gpointer) {
  for (;;) {
    auto *answer = new Answer{static_cast<WebKitURISchemeRequest *>(g_async_queue_pop(g_work)), kAnswer};
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto *a = static_cast<Answer *>(data);
          finish(a->request, 200, "application/json", std::move(a->body), Cors::none);
          g_object_unref(a->request);
          delete a;
          return G_SOURCE_REMOVE;
        },
        answer);
  }
  return nullptr;
}

void serve_app(WebKitURISchemeRequest *request, gpointer) {
  const std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/bridge.html") return finish(request, 200, "text/html", ostrel::bench::bridge::page_html(), Cors::none);
  if (path == "/call") {
    (void)read_body(request);
    return finish(request, 200, "application/json", kAnswer, Cors::none);
  }
  if (path == "/call-async") {
    (void)read_body(request);
    g_async_queue_push(g_work, g_object_ref(request));
    return;
  }
  if (path == "/report") {
    std::printf("result %s\n", read_body(request).c_str());
    std::fflush(stdout);
    finish(request, 200, "application/json", "null", Cors::none);
    ostrel::bench::exit_when_stdin_ends();
    return;
  }
  finish(request, 404, "text/plain", "", Cors::none);
}

// As the host answers a call: its preflight, then JSON with the one CORS header.
void serve_ipc(WebKitURISchemeRequest *request, gpointer) {
  const char *method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "OPTIONS") == 0) return finish(request, 204, nullptr, "", Cors::peer);
  (void)read_body(request);
  finish(request, 200, "application/json", kAnswer, Cors::host);
}

// The host's bridge script, defining window.__BARE_BRIDGE__ instead.
std::string bare_bridge_script() {
  std::string script = ostrel::shell::ipc::bridge_script();
  const std::string from = "__OSTREL_IPC__", to = "__BARE_BRIDGE__";
  for (std::size_t at = 0; (at = script.find(from, at)) != std::string::npos; at += to.size())
    script.replace(at, from.size(), to);
  return script;
}

void serve_peer(WebKitURISchemeRequest *request, gpointer) {
  const char *method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "OPTIONS") == 0) return finish(request, 204, nullptr, "", Cors::peer);
  (void)read_body(request);
  finish(request, 200, "application/json", kAnswer, Cors::peer);
}

}  // namespace

int main(int argc, char **argv) {
  const std::string query = argc > 1 ? argv[1] : "";
  gtk_init(nullptr, nullptr);
  g_work = g_async_queue_new();
  g_thread_unref(g_thread_new("worker", worker, nullptr));
  WebKitWebContext *context = webkit_web_context_get_default();
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_web_context_register_uri_scheme(context, "app", serve_app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "peer", serve_peer, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", serve_ipc, nullptr, nullptr);
  for (const char *scheme : {"app", "peer", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  WebKitUserScript *bridge =
      webkit_user_script_new(bare_bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ("app://localhost/bridge.html?" + query).c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
