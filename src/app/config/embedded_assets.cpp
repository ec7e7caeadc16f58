#include "app/config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <stdexcept>

namespace ostrel::embedded_assets {

const Entry *AssetSource::find(std::string_view key) const {
  const auto slot =
      candidate_slot(key, table_->seed, table_->displacements, table_->entries.size());
  if (!slot) return nullptr;
  const Entry &entry = table_->entries[*slot];
  return entry.path == key ? &entry : nullptr;
}

std::optional<std::string> AssetSource::get(std::string_view key) const {
  const Entry *entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return decompress(*entry);
}

std::span<const std::string_view> AssetSource::page_hashes(std::string_view key) const {
  const Entry *entry = find(key);
  return entry == nullptr ? std::span<const std::string_view>() : entry->inline_script_hashes;
}

std::string decompress(const Entry &entry) {
  std::string out(entry.size, '\0');
  std::size_t decoded = out.size();
  const auto result =
      BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t *>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size)
    throw std::logic_error("embedded asset " + std::string(entry.path) + " is corrupt");
  return out;
}

}  // namespace ostrel::embedded_assets
