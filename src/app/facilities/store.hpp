#pragma once
// A JSON key-value store kept in one file; written whole and atomically.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/types.hpp"
#include "support/result.hpp"

namespace ostrel::facilities {

class Store {
 public:
  // Reads the file if it exists (it must hold a JSON object); else starts from the defaults.
  static Result<std::shared_ptr<Store>> open(std::filesystem::path file, shell::Json defaults,
                                             bool auto_save);

  const std::filesystem::path &file() const { return file_; }

  Status set(const std::string &key, shell::Json value);
  std::optional<shell::Json> get(const std::string &key) const;
  bool has(const std::string &key) const;
  Result<bool> remove(const std::string &key);
  Status clear();
  Status reset();  // back to the defaults
  shell::Json keys() const;
  shell::Json values() const;
  shell::Json entries() const;
  std::size_t length() const;
  Status reload();
  Status save() const;

 private:
  Store(std::filesystem::path file, shell::Json defaults, bool auto_save)
      : file_(std::move(file)), defaults_(std::move(defaults)), auto_save_(auto_save) {}
  Status read_locked();
  Status save_locked() const;
  Status changed_locked() const { return auto_save_ ? save_locked() : ok(); }

  const std::filesystem::path file_;
  const shell::Json defaults_;
  const bool auto_save_;
  mutable std::mutex mutex_;
  shell::Json data_ = shell::Json::object();
};

// The stores of the process by file, so every window shares one copy of a file.
class StoreRegistry {
 public:
  // The open store of the file, or a new one opened with the options.
  Result<std::shared_ptr<Store>> load(const std::filesystem::path &file, shell::Json defaults,
                                      bool auto_save);
  std::shared_ptr<Store> find(const std::filesystem::path &file) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
};

// A store's file below the base: a relative path with no "." or ".." parts.
Result<std::filesystem::path> store_file(const std::filesystem::path &base,
                                         const std::string &name);

}  // namespace ostrel::facilities
