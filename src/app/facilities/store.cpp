/*
 * Keeps a JSON object in memory and a copy of it in a file. The Store methods here that work on
 * data_ take mutex_ first; the helpers ending in _locked expect it to be held already, as the
 * mutex is not recursive. Changes pass through changed_locked, which writes the file at once when
 * auto-save is on. StoreRegistry gives callers of the same path the same Store, and store_file
 * turns a name into a path below a base.
 */
#include "app/facilities/store.hpp"

#include "support/fs/atomic_file.hpp"
#include "support/fs/file_read.hpp"
#include "support/json/json.hpp"
#include "support/fs/private_files.hpp"
#include "support/utf8.hpp"

namespace ostrel::facilities {
namespace {

using shell::Json;
namespace fs = std::filesystem;

constexpr std::uint64_t kMaxStoreBytes = 64 * 1024 * 1024;

}  // namespace

Result<std::shared_ptr<Store>> Store::open(fs::path file, Json defaults, bool auto_save) {
  if (!defaults.is_object()) return fail("the store's defaults must be an object");
  std::shared_ptr<Store> store(new Store(std::move(file), std::move(defaults), auto_save));
  // read_locked expects the lock. Declared after store, the guard is released before a failed read
  // destroys the store.
  std::lock_guard lock(store->mutex_);
  OSTREL_TRY(store->read_locked());
  return store;
}

// A file replaces the defaults as a whole: with defaults {"a":1} and a file holding {}, the store
// is empty. The file's value reaches data_ after the parse and the object check, so a failed
// reload keeps the old contents.
Status Store::read_locked() {
  auto opened = OSTREL_TRY(support::open_regular_file_if_exists(file_, {.no_follow = true}));
  if (!opened) {
    data_ = defaults_;
    return ok();
  }
  auto text = OSTREL_TRY(support::read_opened(*opened, file_, kMaxStoreBytes));
  auto value = support::json::parse(text);
  if (!value)
    return fail("failed to read the store " + support::lossy_path_text(file_) + ": " +
                value.error());
  if (!value->is_object())
    return fail("the store " + support::lossy_path_text(file_) + " does not hold a JSON object");
  data_ = std::move(*value);
  return ok();
}

Status Store::save_locked() const {
  // A store name may contain directories, as in "a/b.json", so the parent may not exist yet.
  if (auto made = support::ensure_private_dir(file_.parent_path(), support::FinalLink::follow);
      !made)
    return fail("failed to create " + support::lossy_path_text(file_.parent_path()) + ": " +
                made.error());
  return support::write_json_atomic(file_, data_);
}

// The value is in memory before the save, and stays there if the save fails.
Status Store::set(const std::string &key, Json value) {
  std::lock_guard lock(mutex_);
  data_[key] = std::move(value);
  return changed_locked();
}

// Returns a copy, usable after the lock is gone; nullopt keeps a missing key apart from a stored
// null.
std::optional<Json> Store::get(const std::string &key) const {
  std::lock_guard lock(mutex_);
  if (auto it = data_.find(key); it != data_.end()) return *it;
  return std::nullopt;
}

bool Store::has(const std::string &key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

Result<bool> Store::remove(const std::string &key) {
  std::lock_guard lock(mutex_);
  // A missing key changes nothing, so nothing is saved.
  if (!data_.erase(key)) return false;
  OSTREL_TRY(changed_locked());
  return true;
}

Status Store::clear() {
  std::lock_guard lock(mutex_);
  data_ = Json::object();
  return changed_locked();
}

Status Store::reset() {
  std::lock_guard lock(mutex_);
  data_ = defaults_;
  return changed_locked();
}

// Walks data_ as values and entries do, so without a change in between, equal positions belong
// together.
Json Store::keys() const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  for (const auto &[key, value] : data_.items()) out.push_back(key);
  return out;
}

Json Store::values() const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  for (const auto &[key, value] : data_.items()) out.push_back(value);
  return out;
}

Json Store::entries() const {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  for (const auto &[key, value] : data_.items()) out.push_back(Json::array({key, value}));
  return out;
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

Status Store::reload() {
  std::lock_guard lock(mutex_);
  return read_locked();
}

Status Store::save() const {
  std::lock_guard lock(mutex_);
  return save_locked();
}

Result<std::shared_ptr<Store>> StoreRegistry::load(const fs::path &file, Json defaults,
                                                   bool auto_save) {
  // Held while the file is opened, so two loads of one file cannot create two stores.
  std::lock_guard lock(mutex_);
  // A store already open is returned as it is; the defaults and auto_save of this call are then
  // ignored.
  if (auto it = stores_.find(file); it != stores_.end()) return it->second;
  auto store = OSTREL_TRY(Store::open(file, std::move(defaults), auto_save));
  stores_.emplace(file, store);
  return store;
}

std::shared_ptr<Store> StoreRegistry::find(const fs::path &file) const {
  std::lock_guard lock(mutex_);
  auto it = stores_.find(file);
  return it == stores_.end() ? nullptr : it->second;
}

// Absolute names must be refused, because base / "/x" gives "/x" and drops the base. "a/b.json" is
// accepted and lands in the directory a below the base.
Result<fs::path> store_file(const fs::path &base, const std::string &name) {
  fs::path relative(name);
  if (name.empty() || relative.is_absolute() || name.find('\0') != std::string::npos)
    return fail("invalid store path " + name + ": it must be a relative file name");
  for (const auto &part : relative) {
    if (part.empty() || part == "." || part == "..")
      return fail("invalid store path " + name + ": it must not contain \".\" or \"..\"");
  }
  if (name.back() == '/') return fail("invalid store path " + name + ": it names a directory");
  return base / relative;
}

}  // namespace ostrel::facilities
