#pragma once
// The event listeners of the pages: each was registered by one page of one
// web view for one event, optionally for one target label, with the page's
// callback that receives the events. Emitted events go to the listeners that
// match; a web view's listeners end with its page.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::shell {

struct EventListener {
  std::uint64_t id = 0;
  std::string webview;
  std::string page;
  std::string event;
  std::optional<std::string> target;  // none: events for any target
  std::uint64_t handler = 0;          // the page's callback
};

class EventListeners {
 public:
  // Registers a listener; returns its id (never 0).
  std::uint64_t add(EventListener listener);
  // Ends the web view's listener of the event; an unknown id is already gone.
  void remove(const std::string &webview, const std::string &event, std::uint64_t id);
  // Ends every listener of the web view (its page was replaced or it is gone).
  void drop(const std::string &webview);

  // The listeners an emit reaches: every listener of the event when `target`
  // is null; for a target label, the listeners for that target and, in the
  // web view of that label, those for any target.
  std::vector<EventListener> matching(const std::string &event, const std::string *target) const;
  std::size_t count(const std::string &webview) const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, EventListener> listeners_;
};

}  // namespace ostrel::shell
