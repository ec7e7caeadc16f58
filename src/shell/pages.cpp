/*
 * Sorts the page tokens of each web view into live and retired ones under a single mutex, so a
 * late message can be matched against pages already replaced.
 */
#include "shell/pages.hpp"

#include <algorithm>

namespace ostrel::shell {

void Pages::seen(const std::string &webview, const std::string &page) {
  if (page.empty()) return;
  std::lock_guard lock(mutex_);
  auto &pages = webviews_[webview];
  // A call arriving after its page was replaced must not make the token live again.
  if (std::find(pages.retired.begin(), pages.retired.end(), page) != pages.retired.end()) return;
  pages.live.insert(page);
}

void Pages::replaced(const std::string &webview) {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview);
  if (it == webviews_.end()) return;
  auto &pages = it->second;
  for (const auto &page : pages.live) pages.retired.push_back(page);
  pages.live.clear();
  while (pages.retired.size() > kRetiredPerWebview) pages.retired.pop_front();
}

void Pages::closed(const std::string &webview) {
  std::lock_guard lock(mutex_);
  webviews_.erase(webview);
}

// False also for a token never recorded or already trimmed from the retired list, so false does
// not prove the page is still shown.
bool Pages::gone(const std::string &webview, const std::string &page) const {
  std::lock_guard lock(mutex_);
  auto it = webviews_.find(webview);
  if (it == webviews_.end()) return false;
  const auto &retired = it->second.retired;
  return std::find(retired.begin(), retired.end(), page) != retired.end();
}

}  // namespace ostrel::shell
