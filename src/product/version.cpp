/*
 * Parses a version text into three numbers plus optional pre-release and build metadata.
 * parse_version cuts the optional parts off the end first, then splits what remains at its two
 * dots, and the helpers check each piece. The first problem found is returned as the error.
 */
#include "product/version.hpp"

#include <charconv>

namespace ostrel::product {
namespace {

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

Result<std::uint64_t> version_number(std::string_view part, std::string_view what) {
  if (!digits(part)) return fail(std::string(what) + " is not a number");
  // A lone "0" passes, while "01" is refused.
  if (part.size() > 1 && part[0] == '0') return fail(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Only digits get this far, so a failure means the value exceeds 64 bits: 18446744073709551615
  // is the largest accepted.
  if (ec != std::errc() || end != part.data() + part.size())
    return fail(std::string(what) + " is too large");
  return value;
}

bool identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id =
        s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Catches leading, doubled and trailing dots: after "a." the next start equals the length and
    // the rest is empty.
    if (id.empty()) return false;
    for (char c : id)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
        return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view core = text;
  // The plus must be handled before the dash: in "1.2.3+a-b" the dash belongs to the metadata and
  // would otherwise start a pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(core.substr(plus + 1));
    if (!identifiers(v.build_metadata)) return fail("invalid build metadata");
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!identifiers(v.pre_release)) return fail("invalid pre-release");
    core = core.substr(0, dash);
  }
  const auto d1 = core.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : core.find('.', d1 + 1);
  // Exactly two dots are allowed. "1..3" passes here and fails below, as its minor part is empty.
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos)
    return fail("expected MAJOR.MINOR.PATCH");
  auto major = version_number(core.substr(0, d1), "major");
  if (!major) return fail(major.error());
  // For "1.20.3" the dots are at 1 and 4, giving two characters from position 2.
  auto minor = version_number(core.substr(d1 + 1, d2 - d1 - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = version_number(core.substr(d2 + 1), "patch");
  if (!patch) return fail(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

}  // namespace ostrel::product
