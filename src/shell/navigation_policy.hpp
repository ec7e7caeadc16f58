#pragma once
// Where the top frame of a window may go. A window that shows one of the
// application's pages keeps it against whatever the person does on it: a
// link out opens with the desktop's opener, a form sent out of the
// application and a link dropped on the page go nowhere (the page still gets
// the drop as drag-and-drop events), and a new window the page asks for is
// never opened (what the person asked to see in it opens outside). What the
// page's own script does is left to it.

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::shell {

enum class NavigationCause {
  link,  // a link followed
  form,  // a form sent, or sent again
  other, // a drop, the page's script, history, a reload
};

struct Navigation {
  std::string_view page;    // the address the window shows now
  std::string_view target;  // where the navigation would go
  NavigationCause cause = NavigationCause::other;
  bool user_gesture = false;  // what the person did (a click, a key)
  // The target is what the person dropped on the window: its default action
  // comes to the window as a navigation of no gesture at all.
  bool dropped = false;
  bool new_window = false;  // the page asked for a window of its own
};

enum class NavigationVerdict {
  follow,        // the window goes there
  open_outside,  // the desktop's opener gets the address; the window stays
  refuse,        // nothing happens
};

// `app_pages` is the prefix of the application's own pages ("ostrel://localhost/").
NavigationVerdict judge_navigation(const Navigation &navigation, std::string_view app_pages);

// Whether `target` names one of the addresses a drag carried (as text/uri-list,
// _NETSCAPE_URL or text/plain gave them), compared as parsed URLs.
bool is_dragged_address(std::string_view target, const std::vector<std::string> &dragged);

}  // namespace ostrel::shell
