#include "shell/resource_table.hpp"

namespace ostrel::shell {

ResourceId ResourceTable::insert(std::type_index type, std::shared_ptr<void> object) {
  // Ids are not reused while the table lives; skip any still taken after a wrap.
  while (next_ == 0 || entries_.contains(next_)) ++next_;
  ResourceId id = next_++;
  entries_.emplace(id, Entry{type, std::move(object)});
  return id;
}

std::optional<std::string> ResourceTable::check(Map::const_iterator it, ResourceId id,
                                                const std::type_info &type) const {
  if (it == entries_.end()) return "resource id " + std::to_string(id) + " is invalid";
  if (it->second.type != std::type_index(type))
    return "resource id " + std::to_string(id) + " holds another kind of resource";
  return std::nullopt;
}

Status ResourceTable::close(ResourceId id) {
  std::lock_guard lock(mutex_);
  if (entries_.erase(id) == 0) return fail("resource id " + std::to_string(id) + " is invalid");
  return ok();
}

void ResourceTable::clear() {
  Map dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
  }
  // Objects are destroyed outside the lock: a destructor may use the table.
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ostrel::shell
