#pragma once
// The perfect-hash index over the embedded asset paths. Header-only and free of
// project dependencies: the build tool that writes the table and the run-time
// lookup must hash paths with the very same code.
//
// A path hashes (keyed by a seed) to three 32-bit words g, f1, f2. Displacement
// pair (d1, d2) = pairs[g % pairs.size()] puts it at slot
// (f1 * d1 + d2 + f2) % entry_count in wrapping 32-bit arithmetic. The build
// picks the seed and the pairs so that every path gets a slot of its own; the
// lookup then compares the one candidate entry's path byte for byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::embedded_assets {

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct KeyHash {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

namespace index_detail {

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace index_detail

// Two independent 64-bit streams over the bytes, finished by a strong mixer.
constexpr KeyHash key_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t a = seed ^ 0xcbf29ce484222325ULL;
  std::uint64_t b = index_detail::mix64(seed + 0x9e3779b97f4a7c15ULL);
  for (char c : key) {
    const auto byte = static_cast<std::uint8_t>(c);
    a = (a ^ byte) * 0x100000001b3ULL;
    b = (b + byte) * 0xff51afd7ed558ccdULL;
    b ^= b >> 29;
  }
  const std::uint64_t h1 = index_detail::mix64(a ^ (key.size() * 0x9e3779b97f4a7c15ULL));
  const std::uint64_t h2 = index_detail::mix64(b ^ h1);
  return {static_cast<std::uint32_t>(h1 >> 32), static_cast<std::uint32_t>(h1),
          static_cast<std::uint32_t>(h2)};
}

constexpr std::uint32_t slot_of(const KeyHash &h, Displacement d, std::uint32_t entry_count) {
  return (h.f1 * d.d1 + d.d2 + h.f2) % entry_count;  // unsigned: wraps by definition
}

// The one candidate slot of `key`, or none for an empty index.
constexpr std::optional<std::uint32_t> candidate_slot(std::string_view key, std::uint64_t seed,
                                                      std::span<const Displacement> pairs,
                                                      std::size_t entry_count) {
  if (entry_count == 0 || pairs.empty()) return std::nullopt;
  const KeyHash h = key_hash(key, seed);
  return slot_of(h, pairs[h.g % pairs.size()], static_cast<std::uint32_t>(entry_count));
}

struct BuiltIndex {
  std::uint64_t seed = 0;
  std::vector<Displacement> pairs;
  std::vector<std::size_t> slot_to_key;  // slot i holds keys[slot_to_key[i]]
};

// Chooses a seed and displacement pairs for distinct keys. Returns none only if
// no seed of the attempts works (duplicate keys, in practice).
inline std::optional<BuiltIndex> build_index(std::span<const std::string_view> keys,
                                             std::uint64_t first_seed = 0x6f7374656c617373ULL) {
  const std::size_t n = keys.size();
  constexpr std::size_t keys_per_bucket = 5;
  BuiltIndex out;
  if (n == 0) return out;
  const std::size_t bucket_count = (n + keys_per_bucket - 1) / keys_per_bucket;
  const auto n32 = static_cast<std::uint32_t>(n);

  for (std::uint64_t attempt = 0; attempt < 64; ++attempt) {
    const std::uint64_t seed = index_detail::mix64(first_seed + attempt);
    std::vector<KeyHash> hashes(n);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) {
      hashes[i] = key_hash(keys[i], seed);
      buckets[hashes[i].g % bucket_count].push_back(i);
    }
    std::vector<std::size_t> order(bucket_count);
    for (std::size_t i = 0; i < bucket_count; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return buckets[x].size() > buckets[y].size();
    });

    std::vector<Displacement> pairs(bucket_count, Displacement{0, 0});
    std::vector<std::size_t> owner(n, n);    // n: free
    std::vector<std::uint64_t> trial(n, 0);  // slot taken in trial number k
    std::uint64_t trial_no = 0;
    bool ok = true;
    for (std::size_t b : order) {
      const auto &members = buckets[b];
      if (members.empty()) continue;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n32 && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n32 && !placed; ++d2) {
          ++trial_no;
          bool fits = true;
          for (std::size_t k : members) {
            const std::uint32_t s = slot_of(hashes[k], {d1, d2}, n32);
            if (owner[s] != n || trial[s] == trial_no) {
              fits = false;
              break;
            }
            trial[s] = trial_no;
          }
          if (!fits) continue;
          for (std::size_t k : members) owner[slot_of(hashes[k], {d1, d2}, n32)] = k;
          pairs[b] = {d1, d2};
          placed = true;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    out.seed = seed;
    out.pairs = std::move(pairs);
    out.slot_to_key = std::move(owner);
    return out;
  }
  return std::nullopt;
}

}  // namespace ostrel::embedded_assets
