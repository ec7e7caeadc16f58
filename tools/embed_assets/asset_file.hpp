#pragma once
// One file of the web folder as the build embeds it.

#include <cstdint>
#include <string>
#include <vector>

namespace embed_assets {

struct AssetFile {
  std::string key;                                // "/" + relative path
  std::size_t size = 0;                           // original bytes
  std::vector<std::uint8_t> compressed;           // brotli
  std::vector<std::string> inline_script_hashes;  // HTML pages
  bool javascript = false;
  std::string script_hash;  // JavaScript files
};

// "'sha256-<base64 of the SHA-256 digest>'", a content-security-policy source.
std::string csp_hash(std::string_view bytes);

// Writes the C++ source of the table; false when the file cannot be written.
bool emit_table(const std::vector<AssetFile> &files, const std::string &out_path,
                std::string &error);

}  // namespace embed_assets
