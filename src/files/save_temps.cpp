#include "files/save_temps.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "support/crypto.hpp"
#include "support/stale_temps.hpp"

namespace ostrel::files {
namespace {

constexpr std::string_view kPrefix = ".ostrel-save-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomChars = 6;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

Result<std::string> save_temp_name() {
  std::array<std::uint8_t, kRandomChars> random{};
  OSTREL_TRY(support::fill_random(random));
  std::string name(kPrefix);
  for (auto byte : random) name.push_back(kAlphabet[byte % kAlphabet.size()]);
  name += kSuffix;
  return name;
}

bool is_save_temp_name(std::string_view name) {
  if (name.size() != kPrefix.size() + kRandomChars + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  auto random = name.substr(kPrefix.size(), kRandomChars);
  return std::all_of(random.begin(), random.end(),
                     [](char c) { return kAlphabet.find(c) != std::string_view::npos; });
}

void remove_stale_save_temps(const std::filesystem::path &dir) {
  support::remove_old_temps(dir, is_save_temp_name, kStaleSaveTempAge);
}

}  // namespace ostrel::files
