#pragma once
// The resource table of one web view: shared objects of any kind under 32-bit
// ids, so the web interface can name native objects without seeing them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "support/result.hpp"

namespace ostrel::shell {

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  template <class T>
  ResourceId add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return insert(std::type_index(typeid(T)), std::move(object));
  }

  // Adds every object under one lock; the ids come back in the same order.
  template <class T>
  std::vector<ResourceId> add_all(std::vector<std::shared_ptr<T>> objects) {
    std::vector<ResourceId> ids;
    ids.reserve(objects.size());
    std::lock_guard lock(mutex_);
    for (auto &object : objects)
      ids.push_back(insert(std::type_index(typeid(T)), std::move(object)));
    return ids;
  }

  // The object under the id, left in the table. Fails for an unknown id or another kind.
  template <class T>
  Result<std::shared_ptr<T>> get(ResourceId id) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (auto error = check(it, id, typeid(T))) return fail(*error);
    return std::static_pointer_cast<T>(it->second.object);
  }

  // Removes the object and hands it over; the table is unchanged on failure.
  template <class T>
  Result<std::shared_ptr<T>> take(ResourceId id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (auto error = check(it, id, typeid(T))) return fail(*error);
    auto object = std::static_pointer_cast<T>(std::move(it->second.object));
    entries_.erase(it);
    return object;
  }

  // Drops the object of any kind under the id.
  Status close(ResourceId id);
  void clear();
  std::size_t size() const;

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> object;
  };
  using Map = std::map<ResourceId, Entry>;

  ResourceId insert(std::type_index type, std::shared_ptr<void> object);
  std::optional<std::string> check(Map::const_iterator it, ResourceId id,
                                   const std::type_info &type) const;

  mutable std::mutex mutex_;
  Map entries_;
  ResourceId next_ = 1;
};

}  // namespace ostrel::shell
