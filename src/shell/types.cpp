/*
 * Compares header names without regard to ASCII case and searches the stored pairs in order.
 */
#include "shell/types.hpp"

namespace ostrel::shell {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z change, so 'A' (65) becomes 97; bytes above 127 must match exactly.
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

void Headers::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

const std::string *Headers::find(std::string_view name) const {
  for (const auto &[n, v] : entries_)
    if (iequals_ascii(n, name)) return &v;
  return nullptr;
}

}  // namespace ostrel::shell
