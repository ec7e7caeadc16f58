#include "support/utf8.hpp"

namespace ostrel::support {
namespace {

// Length of the well-formed sequence at `pos`, or 0 when it is ill-formed; then
// `bad` is the length of its maximal subpart (at least 1), the bytes one
// U+FFFD stands for. The ranges of the second byte exclude overlong forms,
// surrogates (ED A0..BF) and code points past U+10FFFF (F4 90.. and F5..FF).
std::size_t sequence_at(std::string_view s, std::size_t pos, std::size_t &bad) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    bad = 1;  // 80..C1 and F5..FF never begin a sequence
    return 0;
  }
  std::size_t i = pos + 1;
  for (std::size_t k = 0; k < need; ++k, ++i) {
    if (i >= s.size() || byte(i) < lo || byte(i) > hi) {
      bad = i - pos;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

}  // namespace

std::size_t utf8_sequence_at(std::string_view bytes, std::size_t pos) noexcept {
  std::size_t bad = 0;
  return sequence_at(bytes, pos, bad);
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t pos = 0, bad = 0;
  while (pos < bytes.size()) {
    std::size_t n = sequence_at(bytes, pos, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0, bad = 0;
  while (pos < bytes.size()) {
    std::size_t n = sequence_at(bytes, pos, bad);
    if (n == 0) {
      out += replacement;
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

std::string lossy_path_text(const std::filesystem::path &path) { return lossy_utf8(path.native()); }

std::optional<std::string> utf8_path_text(const std::filesystem::path &path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

}  // namespace ostrel::support
