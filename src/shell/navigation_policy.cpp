#include "shell/navigation_policy.hpp"

#include "platform/launcher.hpp"
#include "support/url/url.hpp"

namespace ostrel::shell {

NavigationVerdict judge_navigation(const Navigation &navigation, std::string_view app_pages) {
  const bool from_app = navigation.page.starts_with(app_pages);
  const bool to_app = navigation.target.starts_with(app_pages);
  const bool openable = platform::is_openable_address(navigation.target);
  if (navigation.new_window) {
    // No window is opened for a page; what the person asked to see opens outside.
    if (from_app && !to_app && navigation.user_gesture &&
        navigation.cause != NavigationCause::form && openable)
      return NavigationVerdict::open_outside;
    return NavigationVerdict::refuse;
  }
  if (!from_app || to_app) return NavigationVerdict::follow;
  // WebKit does not tell the top frame's navigations from a frame's: a form
  // that leaves the application is refused from any frame of its page.
  if (navigation.cause == NavigationCause::form || navigation.dropped)
    return NavigationVerdict::refuse;
  if (navigation.user_gesture && navigation.cause == NavigationCause::link && openable)
    return NavigationVerdict::open_outside;
  // The page's own navigations, and those of its frames (a preview loaded
  // when the person clicked), are its business.
  return NavigationVerdict::follow;
}

bool is_dragged_address(std::string_view target, const std::vector<std::string> &dragged) {
  auto url = support::parse_url(target);
  for (const auto &address : dragged) {
    if (address == target) return true;
    auto candidate = support::parse_url(address);
    if (url && candidate && *url == *candidate) return true;
  }
  return false;
}

}  // namespace ostrel::shell
