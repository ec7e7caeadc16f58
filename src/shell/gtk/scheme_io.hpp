#pragma once
// Reading WebKit's custom-scheme requests into the shell's form and answering
// them (main thread).

#include <cstddef>

#include "shell/scheme.hpp"
#include "support/result.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace ostrel::shell::gtk {

// Method, address, headers and body; fails when the body exceeds max_body bytes.
Result<SchemeRequest> read_scheme_request(WebKitURISchemeRequest *request, std::size_t max_body);

void finish_scheme_request(WebKitURISchemeRequest *request, const SchemeResponse &response);

// A request answered later: holds a reference until it is finished or dropped.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest *request);
  ~PendingRequest();
  PendingRequest(const PendingRequest &) = delete;
  PendingRequest &operator=(const PendingRequest &) = delete;

  // Answers once (main thread); later calls do nothing.
  void finish(const SchemeResponse &response);

 private:
  WebKitURISchemeRequest *request_;
  bool finished_ = false;
};

}  // namespace ostrel::shell::gtk
