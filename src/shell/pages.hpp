#pragma once
// Which pages of a web view are gone. A page names itself in every call it
// makes (a token its bridge draws at random when the document starts); once
// a new document replaces it, or its web view closes, messages for it are
// dropped instead of reaching whatever page the web view shows by then.

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace ostrel::shell {

class Pages {
 public:
  // A call came from this page of the web view.
  void seen(const std::string &webview, const std::string &page);
  // A new document replaced the web view's page: every page seen so far is gone.
  void replaced(const std::string &webview);
  // The web view is gone.
  void closed(const std::string &webview);
  bool gone(const std::string &webview, const std::string &page) const;

 private:
  // Enough for a burst of reloads; an older page's late message still meets
  // the bridge's own check of its token.
  static constexpr std::size_t kRetiredPerWebview = 64;

  struct WebviewPages {
    std::set<std::string> live;
    std::deque<std::string> retired;
  };
  mutable std::mutex mutex_;
  std::map<std::string, WebviewPages> webviews_;
};

}  // namespace ostrel::shell
