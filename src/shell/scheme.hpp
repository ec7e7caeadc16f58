#pragma once
// Custom URI schemes: a handler answers each request synchronously, knowing
// the label of the web view that asked.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/types.hpp"

namespace ostrel::shell {

struct SchemeRequest {
  std::string method;
  std::string url;
  Headers headers;
  Bytes body;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  Bytes body;
};

class App;
using SchemeHandler =
    std::function<SchemeResponse(App &, const std::string &webview_label, const SchemeRequest &)>;

}  // namespace ostrel::shell
