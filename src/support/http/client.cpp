/*
 * Runs HTTP requests over libcurl, one easy handle per request, and reports failures as an Error
 * with a kind. Client::create loads the library, checks the settings, merges in the test network
 * and freezes the result; stream then configures a handle, and libcurl drives on_header, on_body
 * and on_progress, which share one Transfer on stream's stack. send is stream with a handler that
 * gathers the body under a limit. The final head reaches the handler once: at its blank line,
 * before the first body chunk, or after the transfer. The test network is shared state behind a
 * mutex, and create copies from it.
 */
#include "support/http/client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <stop_token>

#include "support/http/curl_library.hpp"
#include "support/stop_scope.hpp"

namespace ostrel::support::http {

namespace {

// Loaded by Client::create, so every handle of a client finds it there.
const CurlLibrary &curl() { return *curl_library().value(); }

std::mutex &test_network_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hold test_network_mutex() for as long as the returned reference is in use; set_test_network and
// Client::create both do.
TestNetwork &test_network() {
  static TestNetwork network;
  return network;
}

// The fields of a host override, split at ":" outside "[...]" (IPv6).
std::vector<std::string_view> override_fields(std::string_view entry) {
  // Colons inside brackets do not split: "[::1]:443:[::2]:8443" gives "[::1]", "443", "[::2]" and
  // "8443". The text after the last colon is a field too, so an empty entry yields one empty
  // field, never none.
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  bool bracket = false;
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (entry[i] == '[') bracket = true;
    if (entry[i] == ']') bracket = false;
    if (entry[i] == ':' && !bracket) {
      fields.push_back(entry.substr(start, i - start));
      start = i + 1;
    }
  }
  fields.push_back(entry.substr(start));
  return fields;
}

// The end check makes the whole text count, so "80x" fails although from_chars reads 80 from it.
// Empty text and numbers too large for unsigned fail through ec; 0 and 65536 fail the range.
bool port_field(std::string_view text) {
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size() && port > 0 && port < 65536;
}

// ASCII only and independent of the locale: bytes from 0x80 up come back unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The token characters of HTTP, for methods and header names. Spaces, colons and line breaks are
// not among them, so a name cannot run into its value or begin another line.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Tab and bytes from 0x20 up pass, except DEL: nothing that could end the line.
bool is_header_value(std::string_view s) {
  // The bytes are read as unsigned: as signed chars, those from 0x80 up would be negative, fall
  // below 0x20 and make every UTF-8 value fail.
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

Error invalid(std::string message) { return Error{ErrorKind::InvalidRequest, std::move(message)}; }

struct EasyDeleter {
  void operator()(CURL *easy) const { curl().easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist *list) const { curl().slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

// slist_append copies the line, so a temporary string will do. On failure it returns null and
// leaves the old list alone, which the pointer still owns.
bool append(ListPtr &list, const std::string &line) {
  curl_slist *grown = curl().slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// Every descriptor of the host is close-on-exec, sockets of libcurl included.
curl_socket_t open_socket(void *, curlsocktype, curl_sockaddr *address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// "HTTP/1.1 200 OK", "HTTP/2 404": the status code, or 0.
long parse_status_line(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  long code = 0;
  // At most three characters are read and all three must be digits: "200 OK" gives 200, while "20"
  // stops early and gives 0.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), code);
  if (ec != std::errc() || end != rest.data() + 3) return 0;
  return code;
}

// State of one transfer, handed to the libcurl callbacks as their user pointer. stopped and
// quitting record why a callback broke the transfer off, since libcurl's own code shows only that
// one did. quit is taken when the object is made, so it must be made on the thread whose stop
// scope applies.
struct Transfer {
  const StreamHandler *handler = nullptr;
  bool follow = false;
  ResponseHead head;
  bool head_done = false;
  bool stopped = false;
  // The stop of the work this transfer runs in (the application quitting).
  std::stop_token quit = current_stop_token();
  bool quitting = false;

  bool deliver_head() {
    // Set before the handler runs, so that a later header or body callback cannot deliver the head
    // a second time.
    head_done = true;
    if (handler->on_head && !handler->on_head(head)) {
      stopped = true;
      return false;
    }
    return true;
  }
};

// libcurl calls it often while data flows and about once a second while
// nothing does, connecting included.
int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto *t = static_cast<Transfer *>(user);
  // A return value other than 0 makes libcurl abort the transfer; quitting then lets stream tell
  // this from a network failure.
  if (!t->quit.stop_requested()) return 0;
  t->quitting = true;
  return 1;
}

// libcurl passes one whole header line per call, not null-terminated. Returning anything but total
// aborts the transfer, so lines that are ignored still return total.
size_t on_header(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t total = size * count;
  if (t->head_done) return total;  // trailers after the body
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {  // a new response: interim or redirect heads are dropped
    t->head.status = parse_status_line(line);
    t->head.headers.clear();
    return total;
  }
  // The blank line ends a head. This test must come before the folding test below, which reads
  // line.front().
  if (line.empty()) {
    const long status = t->head.status;
    // A status line that could not be parsed left 0 here, so its head waits as well and is
    // delivered by on_body or at the end of stream.
    if (status < 200) return total;  // 1xx: the real head follows
    // A redirect that libcurl is about to follow: wait for the next head.
    // If it does not follow after all, the head is delivered with the body.
    if (t->follow && status >= 300 && status < 400 && find_header(t->head.headers, "location"))
      return total;
    return t->deliver_head() ? total : 0;
  }
  // A continuation joins the previous value with one space: "a" followed by "  b" becomes "a b".
  if ((line.front() == ' ' || line.front() == '\t') && !t->head.headers.empty()) {
    std::string &value = t->head.headers.back().value;  // obsolete line folding
    value += ' ';
    value += trim_ows(line);
    return total;
  }
  auto colon = line.find(':');
  // Lines without a name are skipped rather than failing the whole response.
  if (colon == std::string_view::npos || colon == 0) return total;
  Header header;
  header.name.reserve(colon);
  // Names are stored in lower case here, which is what ResponseHead promises its readers.
  for (char c : line.substr(0, colon)) header.name += ascii_lower(c);
  header.value = std::string(trim_ows(line.substr(colon + 1)));
  t->head.headers.push_back(std::move(header));
  return total;
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t total = size * count;
  // The head may still be undelivered here, for example for a redirect that libcurl did not
  // follow; the handler must see it before any body byte.
  if (!t->head_done && !t->deliver_head()) return 0;
  if (t->handler->on_body && !t->handler->on_body(std::string_view(data, total))) {
    t->stopped = true;
    return 0;
  }
  return total;
}

// Needs the handle that just failed, still alive, because the system error number is read from it.
// A refused connection is told apart from other connect failures, such as an unreachable network,
// by that number alone.
ErrorKind classify(CURLcode code, CURL *easy) {
  switch (code) {
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl().easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      return os_errno == ECONNREFUSED ? ErrorKind::ConnectionRefused : ErrorKind::Other;
    }
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::Dns;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::Tls;
    case CURLE_URL_MALFORMAT:
      return ErrorKind::InvalidRequest;
    default:
      return ErrorKind::Other;
  }
}

void replace_all(std::string &text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  // The search resumes behind the inserted text. Replacing "query" by "[query]" would otherwise
  // find its own result again and never end.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// libcurl's texts name hosts and ports; keep anything secret out regardless.
std::string scrub(std::string text, const Request &request) {
  auto q = request.url.find('?');
  if (q != std::string::npos) {
    auto end = request.url.find('#', q);
    replace_all(text, std::string_view(request.url).substr(q + 1, end == std::string::npos ? end : end - q - 1),
                "[query]");
  }
  for (const Header &h : request.headers)
    if (h.value.size() >= 4) replace_all(text, h.value, "[redacted]");
  return text;
}

long millis(std::chrono::milliseconds ms) { return static_cast<long>(ms.count()); }

// An unset time-out passes. Zero is refused because libcurl reads it as no limit (or as its
// default for connecting), the opposite of a very short one.
bool positive(const std::optional<std::chrono::milliseconds> &ms) { return !ms || ms->count() > 0; }

std::string_view scheme_of(std::string_view url) {
  auto sep = url.find("://");
  return sep == std::string_view::npos ? std::string_view() : url.substr(0, sep);
}

// Only http and https proxies with a non-empty host pass; a URL without a scheme, which libcurl
// itself would accept, is refused. The library must be loaded before this is called.
bool proxy_url_accepted(const std::string &url) {
  if (!starts_with_icase(url, "http://") && !starts_with_icase(url, "https://")) return false;
  CURLU *parsed = curl().url();
  if (!parsed) return false;
  bool ok = curl().url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  char *host = nullptr;
  ok = ok && curl().url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
  // Reached on success and failure alike; host is still null if parsing failed, and curl_free
  // ignores null.
  curl().free(host);
  curl().url_cleanup(parsed);
  return ok;
}

// Returns from the enclosing function on failure and expects a variable named easy there. The
// message names the option but not the value, which may be a URL or hold credentials.
#define SET(option, value)                                                             \
  do {                                                                                 \
    if (curl().easy_setopt(easy, option, value) != CURLE_OK)                           \
      return Error{ErrorKind::Other, "the HTTP client refused the setting " #option}; \
  } while (0)

// Everything but the callbacks, on a fresh handle.
Outcome<std::monostate> configure(CURL *easy, const ClientConfig &config, const Request &request,
                                  ListPtr &header_list, ListPtr &resolve_list, ListPtr &connect_list) {
  // The lists belong to the caller because libcurl keeps only pointers to them: they must outlive
  // easy_perform, not just this function. String options are copied by libcurl, with the exception
  // of the body below.
  if (request.url.empty()) return invalid("the request has no URL");
  if (!is_token(request.method)) return invalid("invalid request method");
  if (!positive(request.timeout)) return invalid("the request time-out must be positive");

  SET(CURLOPT_URL, request.url.c_str());
  SET(CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which would affect the whole process when
  // several threads run transfers.
  SET(CURLOPT_NOSIGNAL, 1L);
  SET(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  // Without this, a proxy's answer to CONNECT would reach on_header as well, and its "200" and
  // blank line would pass for the final head.
  SET(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  SET(CURLOPT_FOLLOWLOCATION, config.redirects.follow ? 1L : 0L);
  if (config.redirects.follow) {
    SET(CURLOPT_MAXREDIRS, config.redirects.max);
    SET(CURLOPT_REDIR_PROTOCOLS_STR, config.redirects.protocols.c_str());
  }

  // The request's own time-out wins over the client's. With neither, the option stays unset and
  // the transfer has no total limit.
  if (auto timeout = request.timeout ? request.timeout : config.timeout) SET(CURLOPT_TIMEOUT_MS, millis(*timeout));
  if (config.connect_timeout) SET(CURLOPT_CONNECTTIMEOUT_MS, millis(*config.connect_timeout));
  if (!config.user_agent.empty()) SET(CURLOPT_USERAGENT, config.user_agent.c_str());

  if (!config.ca_file.empty()) {
    SET(CURLOPT_CAINFO, config.ca_file.c_str());
    // Clears any built-in certificate directory, whose authorities could otherwise be accepted
    // beside those in the file.
    SET(CURLOPT_CAPATH, nullptr);
  }
  for (const std::string &entry : config.resolve)
    if (!append(resolve_list, entry)) return Error{ErrorKind::Other, "out of memory"};
  if (resolve_list) SET(CURLOPT_RESOLVE, resolve_list.get());
  for (const std::string &entry : config.connect_to)
    if (!append(connect_list, entry)) return Error{ErrorKind::Other, "out of memory"};
  if (connect_list) SET(CURLOPT_CONNECT_TO, connect_list.get());

  switch (config.proxy.mode) {
    case ProxyMode::Environment:
      break;
    case ProxyMode::None:
      // An empty proxy string, unlike an unset one, tells libcurl to ignore the proxy variables of
      // the environment.
      SET(CURLOPT_PROXY, "");
      SET(CURLOPT_NOPROXY, "*");
      break;
    case ProxyMode::Explicit: {
      // Chosen by the scheme of the request's URL, compared ignoring case. An empty choice means
      // direct, which the "*" below states as well.
      const std::string &proxy =
          iequals(scheme_of(request.url), "https") ? config.proxy.https_url : config.proxy.http_url;
      SET(CURLOPT_PROXY, proxy.c_str());
      // An explicit empty list overrides no_proxy from the environment.
      SET(CURLOPT_NOPROXY, proxy.empty() ? "*" : config.proxy.no_proxy.c_str());
      break;
    }
  }

  bool has_content_type = false, has_expect = false;
  for (const Header &h : request.headers) {
    if (!is_token(h.name)) return invalid("invalid header name");
    // The error names the header but leaves out its value, which may be secret.
    if (!is_header_value(h.value)) return invalid("invalid value for header " + h.name);
    has_content_type = has_content_type || iequals(h.name, "content-type");
    has_expect = has_expect || iequals(h.name, "expect");
    // "Name;" is libcurl's way to send a header with an empty value.
    if (!append(header_list, h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
      return Error{ErrorKind::Other, "out of memory"};
  }

  // A POST takes the body path even when its body is empty, so it goes out with a length of 0.
  // HEAD is tested first and sends no body, whatever the request holds.
  const bool with_body = !request.body.empty() || request.method == "POST";
  if (request.method == "HEAD") {
    SET(CURLOPT_NOBODY, 1L);
  } else if (with_body) {
    // libcurl does not copy this data, so request.body must stay unchanged until the transfer
    // ends. The explicit size lets the body contain zero bytes.
    SET(CURLOPT_POSTFIELDS, request.body.data());
    SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // POSTFIELDS makes the request a POST; for PUT, PATCH and the like only the verb is replaced.
    if (request.method != "POST") SET(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // No made-up form content type, and no wait for "100 Continue".
    if (!has_content_type && !append(header_list, "Content-Type:")) return Error{ErrorKind::Other, "out of memory"};
    if (!has_expect && !append(header_list, "Expect:")) return Error{ErrorKind::Other, "out of memory"};
  } else if (request.method != "GET") {
    SET(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (header_list) SET(CURLOPT_HTTPHEADER, header_list.get());
  return std::monostate{};
}

#undef SET

// The whole text must be a number that fits, so "12, 12" and values above 2^64 - 1 are refused.
bool parse_u64(std::string_view text, std::uint64_t &out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ConnectionRefused: return "connection refused";
    case ErrorKind::Timeout: return "timeout";
    case ErrorKind::Dns: return "dns";
    case ErrorKind::Tls: return "tls";
    case ErrorKind::StoppedByCaller: return "stopped by caller";
    case ErrorKind::BodyTooLarge: return "body too large";
    case ErrorKind::InvalidRequest: return "invalid request";
    case ErrorKind::Other: return "other";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind lacks a name.
  return "other";
}

void set_test_network(TestNetwork network) {
  std::lock_guard lock(test_network_mutex());
  test_network() = std::move(network);
}

bool valid_resolve_entry(std::string_view entry) {
  auto fields = override_fields(entry);
  // An IPv6 address has to be in brackets here: "h:80:::1" splits into more than three fields and
  // fails.
  return fields.size() == 3 && !fields[0].empty() && port_field(fields[1]) && !fields[2].empty();
}

bool valid_connect_to_entry(std::string_view entry) {
  auto fields = override_fields(entry);
  return fields.size() == 4 && !fields[0].empty() && port_field(fields[1]) && !fields[2].empty() &&
         port_field(fields[3]);
}

std::optional<std::string_view> find_header(const Headers &headers, std::string_view name) {
  for (const Header &h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

Outcome<Client> Client::create(ClientConfig config) {
  // Has to come first: the proxy check below already calls into libcurl through curl().
  if (auto loaded = curl_library(); !loaded) return Error{ErrorKind::Other, loaded.error()};
  if (!positive(config.timeout) || !positive(config.connect_timeout))
    return invalid("HTTP client time-outs must be positive");
  // libcurl takes -1 as no limit at all. Zero is allowed and makes the first redirect an error
  // when redirects are followed.
  if (config.redirects.max < 0) return invalid("the redirect limit must not be negative");
  if (config.proxy.mode == ProxyMode::Explicit) {
    // Proxy URLs may carry credentials: never echo them.
    for (const std::string *url : {&config.proxy.http_url, &config.proxy.https_url})
      if (!url->empty() && !proxy_url_accepted(*url)) return invalid("invalid proxy URL");
  }
  {
    // Merged before the override checks below, so test entries are checked like the client's own.
    std::lock_guard lock(test_network_mutex());
    const TestNetwork &network = test_network();
    if (config.ca_file.empty()) config.ca_file = network.ca_file;
    config.resolve.insert(config.resolve.begin(), network.resolve.begin(), network.resolve.end());
    config.connect_to.insert(config.connect_to.begin(), network.connect_to.begin(),
                             network.connect_to.end());
  }
  // Looser than valid_resolve_entry: two colons are enough, and neither the port nor the address
  // is looked at.
  for (const std::string &entry : config.resolve) {
    auto first = entry.find(':');
    if (first == std::string::npos || entry.find(':', first + 1) == std::string::npos)
      return invalid("invalid host override (expected host:port:address)");
  }
  for (const std::string &entry : config.connect_to)
    if (!valid_connect_to_entry(entry))
      return invalid("invalid host override (expected host:port:other-host:other-port)");
  // The configuration is const and shared from here on, so copies of a Client refer to the same
  // one and requests on several threads only read it.
  return Client(std::make_shared<const ClientConfig>(std::move(config)));
}

Outcome<ResponseHead> Client::stream(const Request &request, const StreamHandler &handler) const {
  EasyPtr easy(curl().easy_init());
  if (!easy) return Error{ErrorKind::Other, "failed to create an HTTP transfer"};
  ListPtr header_list, resolve_list, connect_list;
  if (auto configured =
          configure(easy.get(), *config_, request, header_list, resolve_list, connect_list);
      !configured)
    return configured.error();

  // A pointer to this object and one to the handler go to libcurl. Both stay valid because
  // easy_perform returns only when the transfer is over.
  Transfer transfer;
  transfer.handler = &handler;
  transfer.follow = config_->redirects.follow;
  char error_text[CURL_ERROR_SIZE] = {};
  curl().easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_text);
  curl().easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &on_header);
  curl().easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer);
  curl().easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &on_body);
  curl().easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer);
  // Progress calls are off by default in libcurl. Outside a stop scope nothing can request a stop,
  // so they stay off.
  if (transfer.quit.stop_possible()) {
    curl().easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl().easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &transfer);
  }

  const CURLcode code = curl().easy_perform(easy.get());
  // The flags are read before the code: a callback that breaks off shows up as a write or abort
  // error, which classify would turn into Other.
  if (transfer.stopped) return Error{ErrorKind::StoppedByCaller, "stopped by caller"};
  if (transfer.quitting)
    return Error{ErrorKind::StoppedByCaller, "stopped: the application is exiting"};
  if (code != CURLE_OK) {
    // The buffer holds the more detailed text but may be empty for some errors; then the general
    // text for the code is used.
    std::string text = error_text[0] ? error_text : curl().easy_strerror(code);
    return Error{classify(code, easy.get()), scrub(std::move(text), request)};
  }
  // A response without a body (or a redirect that was not followed) has not
  // been shown to the handler yet.
  if (!transfer.head_done) {
    long status = 0;
    curl().easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // A status of 0 means libcurl knows none, and the value from the status line is kept.
    if (status != 0) transfer.head.status = status;
    if (!transfer.deliver_head()) return Error{ErrorKind::StoppedByCaller, "stopped by caller"};
  }
  return std::move(transfer.head);
}

Outcome<Response> Client::send(const Request &request) const {
  Response response;
  const auto limit = request.max_body_bytes;
  bool too_large = false;
  StreamHandler handler;
  handler.on_head = [&](const ResponseHead &head) {
    std::uint64_t declared = 0;
    // The declared length is used only when there is a limit. It allows refusal before any body
    // arrives, and the memory reserved on the server's word never exceeds the limit. A missing or
    // unreadable length leaves the check to on_body.
    if (auto length = find_header(head.headers, "content-length"); limit && length && parse_u64(*length, declared)) {
      // The assignment yields true, so this records the reason and returns false to stop the
      // transfer.
      if (declared > *limit) return !(too_large = true);
      response.body.reserve(static_cast<std::size_t>(declared));
    }
    return true;
  };
  handler.on_body = [&](std::string_view chunk) {
    // Checked before appending, so the body never grows past the limit. With a limit of 10 and 8
    // bytes held, a chunk of 2 fits and one of 3 stops the transfer.
    if (limit && response.body.size() + chunk.size() > *limit) return !(too_large = true);
    response.body.append(chunk);
    return true;
  };
  auto head = stream(request, handler);
  if (!head) {
    // stream reports this stop as StoppedByCaller; the flag turns it into BodyTooLarge.
    if (too_large)
      return Error{ErrorKind::BodyTooLarge, "response body exceeds the limit of " + std::to_string(*limit) + " bytes"};
    return head.error();
  }
  response.status = head->status;
  response.headers = std::move(head->headers);
  return response;
}

}  // namespace ostrel::support::http
