#pragma once
// The shape of the compiled-in asset table. The build tool writes one instance
// (`builtin_table`) as read-only data; nothing of it is copied at run time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/config/asset_index.hpp"

namespace ostrel::embedded_assets {

struct Entry {
  std::string_view path;                                   // "/" + path below the web folder
  std::span<const std::uint8_t> compressed;                // brotli stream
  std::size_t size;                                        // bytes after decompression
  std::span<const std::string_view> inline_script_hashes;  // HTML pages only
};

struct Table {
  std::uint64_t seed;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;                   // in slot order of the index
  std::span<const std::string_view> script_hashes;  // one per JavaScript file
};

// The table generated from dist/ at build time.
const Table &builtin_table();

}  // namespace ostrel::embedded_assets
