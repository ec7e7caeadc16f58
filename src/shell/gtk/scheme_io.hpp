#pragma once
// Reading WebKit's custom-scheme requests into the shell's form and answering
// them (main thread).

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/ipc_protocol.hpp"
#include "shell/scheme.hpp"
#include "support/result.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GInputStream GInputStream;

namespace ostrel::shell::gtk {

// Method, address and headers; the body is left to read_scheme_body or BodyStream.
SchemeRequest read_scheme_head(WebKitURISchemeRequest *request);

// Method, address, headers and body; fails when the body exceeds max_body
// bytes, before holding more than what it reads ahead.
Result<SchemeRequest> read_scheme_request(WebKitURISchemeRequest *request, std::size_t max_body);

// The body is handed to WebKit as it is, not copied.
void finish_scheme_request(WebKitURISchemeRequest *request, SchemeResponse response);

// The body of a request as a stream, read in turns by one thread at a time.
// It holds the stream until it is destroyed, which must happen on the main
// thread: the stream reads the web view's own copy of the body.
class BodyStream {
 public:
  // Null when the request has no body.
  static std::shared_ptr<BodyStream> of(WebKitURISchemeRequest *request);
  explicit BodyStream(GInputStream *stream);  // takes the reference
  ~BodyStream();
  BodyStream(const BodyStream &) = delete;
  BodyStream &operator=(const BodyStream &) = delete;

  // Reads up to `n` bytes ahead; true when the body ended within them (or
  // the reading failed, which read() then tells).
  bool read_ahead(std::size_t n);
  // What was read ahead, then the rest; 0 at the end.
  Result<std::size_t> read(char *buffer, std::size_t size);

 private:
  Result<std::size_t> read_stream(char *buffer, std::size_t size);

  GInputStream *stream_;
  std::vector<char> ahead_;
  std::size_t ahead_at_ = 0;
  bool ended_ = false;
  std::optional<std::string> error_;
};

// Reads a body's payload. With `measure` (a second reading of the same body,
// which keeps nothing) its size comes first, so that a body over the limit is
// refused without being held; then the payload from `body`. Either reading
// stops when `stopping` is set.
Result<Payload> read_body(BodyStream &body, BodyStream *measure, ipc::BodyKind kind,
                                const support::json::ParseOptions &options, std::size_t limit,
                                const std::atomic<bool> &stopping);

// A request answered later: holds a reference until it is finished or dropped.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest *request);
  // The reference is dropped on the main thread, wherever the last holder is.
  ~PendingRequest();
  PendingRequest(const PendingRequest &) = delete;
  PendingRequest &operator=(const PendingRequest &) = delete;

  // Answers once (main thread); later calls do nothing.
  void finish(SchemeResponse response);

 private:
  WebKitURISchemeRequest *request_;
  bool finished_ = false;
};

}  // namespace ostrel::shell::gtk
