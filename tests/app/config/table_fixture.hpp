/*
 * Builds an asset table in memory from path and content pairs. The constructor indexes the paths,
 * compresses each file with Brotli in the order the index gives, and assembles the table from the
 * index's seed and pairs and the new entries. Paths, compressed bytes, entries and script hashes
 * stay in members beside the table that table() returns by reference, so the fixture must outlive
 * its use.
 */
#pragma once
// A small asset table built in the test, for routes the real web folder lacks.

#include <brotli/encode.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "app/config/embedded_assets_table.hpp"

namespace ostrel::testing_assets {

using Files = std::vector<std::pair<std::string, std::string>>;

class TableFixture {
 public:
  explicit TableFixture(Files files, std::vector<std::string_view> script_hashes = {})
      : files_(std::move(files)), script_hashes_(std::move(script_hashes)) {
    std::vector<std::string_view> keys;
    for (const auto &f : files_) keys.push_back(f.first);
    auto index = embedded_assets::build_index(keys);
    if (!index) throw std::logic_error("no index");
    pairs_ = index->pairs;
    // Entries follow the slots, not the order of the files: with slot_to_key {2, 0, 1}, files_[2]
    // becomes the first entry.
    for (std::size_t k : index->slot_to_key) {
      const auto &[path, bytes] = files_[k];
      std::vector<std::uint8_t> &out =
          compressed_.emplace_back(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
      std::size_t size = out.size();
      // `size` goes in as the capacity and comes back as the bytes written, which the resize then
      // trims to.
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t *>(bytes.data()), &size,
                            out.data());
      out.resize(size);
      entries_.push_back({path, out, bytes.size(), {}});
    }
    table_ = {index->seed, pairs_, entries_, script_hashes_};
  }

  const embedded_assets::Table &table() const { return table_; }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<std::string_view> script_hashes_;
  std::vector<embedded_assets::Displacement> pairs_;
  std::deque<std::vector<std::uint8_t>> compressed_;
  std::vector<embedded_assets::Entry> entries_;
  embedded_assets::Table table_{};
};

}  // namespace ostrel::testing_assets
