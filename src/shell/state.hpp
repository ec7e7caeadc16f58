#pragma once
// Managed state: one object per type, owned by the application for its whole
// life and handed to commands and hooks by type.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace ostrel::shell {

// Stops the program: using state that was never registered is a broken build.
[[noreturn]] void unmanaged_state(const std::type_info &type);

class StateRegistry {
 public:
  // Registers the object; returns false (and keeps the first one) if the type already has one.
  template <class T, class... Args>
  bool manage(Args &&...args) {
    auto object = std::make_shared<T>(std::forward<Args>(args)...);
    std::lock_guard lock(mutex_);
    return objects_.emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  template <class T>
  T *try_state() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : static_cast<T *>(it->second.get());
  }

  template <class T>
  T &state() const {
    if (T *object = try_state<T>()) return *object;
    unmanaged_state(typeid(T));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace ostrel::shell
