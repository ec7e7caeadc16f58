#pragma once
// The asset source over the compiled-in web interface: one exact-path lookup,
// decompressed on every call into bytes that belong to the caller.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/config/embedded_assets_table.hpp"

namespace ostrel::embedded_assets {

class AssetSource {
 public:
  explicit AssetSource(const Table &table = builtin_table()) : table_(&table) {}

  // The entry whose path equals `key` byte for byte ("/index.html"), or null.
  const Entry *find(std::string_view key) const;

  // The original bytes of `key`, or none when no entry has that path.
  std::optional<std::string> get(std::string_view key) const;

  // The CSP sources of every JavaScript file of the table.
  std::span<const std::string_view> script_hashes() const { return table_->script_hashes; }
  // The CSP sources of the inline scripts of one HTML page; empty for others.
  std::span<const std::string_view> page_hashes(std::string_view key) const;

  std::span<const Entry> entries() const { return table_->entries; }

 private:
  const Table *table_;
};

// Decompresses one entry; a stream that does not decode to its recorded size
// means a broken build and throws std::logic_error.
std::string decompress(const Entry &entry);

}  // namespace ostrel::embedded_assets
