#include "shell/event_listeners.hpp"

namespace ostrel::shell {

std::uint64_t EventListeners::add(EventListener listener) {
  std::lock_guard lock(mutex_);
  listener.id = next_++;
  const auto id = listener.id;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventListeners::remove(const std::string &webview, const std::string &event,
                            std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  // A page may only end its own web view's listeners.
  if (it != listeners_.end() && it->second.webview == webview && it->second.event == event)
    listeners_.erase(it);
}

void EventListeners::drop(const std::string &webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto &entry) { return entry.second.webview == webview; });
}

std::vector<EventListener> EventListeners::matching(const std::string &event,
                                                    const std::string *target) const {
  std::lock_guard lock(mutex_);
  std::vector<EventListener> out;
  for (const auto &[id, listener] : listeners_) {
    if (listener.event != event) continue;
    bool reached =
        !target || (listener.target ? *listener.target == *target : listener.webview == *target);
    if (reached) out.push_back(listener);
  }
  return out;
}

std::size_t EventListeners::count(const std::string &webview) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto &[id, listener] : listeners_) n += listener.webview == webview;
  return n;
}

}  // namespace ostrel::shell
