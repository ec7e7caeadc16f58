/*
 * Turns the host part of a URL into a kind, a normalized text and, for IP hosts, the numeric
 * address. Bracketed input goes to the IPv6 parser; other hosts of non-special URLs are only
 * checked and escaped. The rest are percent-decoded, converted to an ASCII domain, and then read
 * as IPv4 if the last label looks like a number. IP texts are written from the parsed number, so
 * different spellings of one address give the same text.
 */
#include "support/url/host.hpp"

#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "support/url/encoding.hpp"

namespace ostrel::support::url_detail {
namespace {

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the host test: a "%" may stay in an opaque host, but in a domain, which is already
// decoded, it is an error.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns at least one part, even for empty input, so callers may use back() without a check.
// Empty parts are kept: "a..b" gives "a", "" and "b". The views point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, "0x" hex or "0" octal. Values beyond
// 32 bits saturate; the caller refuses them.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
  // An empty part is no number, while a bare "0x" passes and counts as 0, since its prefix is
  // removed after this test.
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : in) {
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10;
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    // Capping after each digit keeps the next multiplication within 64 bits however long the input
    // is. The cap of 2^40 is above every limit parse_ipv4 checks.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;  // saturate, stays out of range
  }
  return value;
}

bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

const icu::IDNA &uts46() {
  // Built on the first call and then shared; the language makes the initialization run once even
  // when threads race to it.
  static const std::unique_ptr<icu::IDNA> instance = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::IDNA> p(icu::IDNA::createUTS46Instance(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
            UIDNA_NONTRANSITIONAL_TO_UNICODE,
        err));
    if (U_FAILURE(err) || !p) std::abort();  // ICU data missing: a broken installation
    return p;
  }();
  return *instance;
}

Result<std::string> domain_to_ascii(const std::string &domain) {
  bool plain_ascii = true;
  for (char c : domain) plain_ascii = plain_ascii && static_cast<unsigned char>(c) < 0x80;
  // Plain ASCII only needs lowercasing and skips ICU. A label starting with "xn--" is ASCII too,
  // but its encoded content has to be validated, so it takes the ICU path.
  if (plain_ascii) {
    for (std::string_view label : split_dots(domain)) {
      if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
          label[2] == '-' && label[3] == '-') {
        plain_ascii = false;
      }
    }
  }
  std::string ascii;
  if (plain_ascii) {
    ascii.reserve(domain.size());
    for (char c : domain) ascii.push_back(ascii_lower(c));
  } else {
    // ICU takes the length as a 32-bit signed number, so a longer name is refused before the cast.
    if (!is_valid_utf8(domain) || domain.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
      return fail("invalid international domain name");
    }
    UErrorCode err = U_ZERO_ERROR;
    icu::IDNAInfo info;
    icu::StringByteSink<std::string> sink(&ascii);
    uts46().nameToASCII_UTF8(icu::StringPiece(domain.data(), static_cast<int32_t>(domain.size())),
                             sink, info, err);
    // Hyphen placement and DNS lengths are not checked by URL parsing.
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(err) || (info.getErrors() & ~kIgnored) != 0) {
      return fail("invalid international domain name");
    }
  }
  if (ascii.empty()) return fail("empty host");
  // This runs on the final text, because decoding and mapping can produce characters that the
  // input did not show: "a%2Fb" arrives here as "a/b" and is refused.
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return fail("invalid domain character");
    }
  }
  return ascii;
}

}  // namespace

Result<uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  // Only the parts before the last must fit one byte; the last has its own limit.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  const size_t leading = numbers.size() - 1;
  // The last part fills all the bytes the earlier ones leave. For "127.1", `leading` is 1, the
  // limit is 2^24, and the sum is 1 + (127 << 24), which is 127.0.0.1.
  if (numbers.back() >= (uint64_t{1} << (8 * (4 - leading)))) return fail("invalid IPv4 address");
  uint64_t address = numbers.back();
  for (size_t i = 0; i < leading; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

// Fills the pieces from the left and notes in `compress` where those after "::" begin; they are
// moved to the right end once the count is known. The "::" itself takes up one piece, so it stands
// for at least one zero.
Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Reading past the end gives -1, so the lookahead below needs no bounds checks.
  auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  const auto bad = [] { return fail("invalid IPv6 address"); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return bad();
    // A piece's own separator is consumed further down, so a colon seen here is the second of a
    // "::". Only one is allowed, as two would leave the gap sizes ambiguous.
    if (at(p) == ':') {
      if (compress) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      char c = static_cast<char>(at(p));
      value = value * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      // The digits just read as hex belong to a dotted IPv4 tail, so the cursor goes back to read
      // them as decimal. The tail fills two pieces, hence at most six may come before it.
      p -= length;
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad();
          }
        }
        if (!is_ascii_digit(at(p))) return bad();
        while (is_ascii_digit(at(p))) {
          auto digit = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            // `v4` is empty until the first digit, which tells "0" from a leading zero: "0"
            // passes, "01" is refused.
            v4 = digit;
          } else if (*v4 == 0) {
            return bad();
          } else {
            v4 = *v4 * 10 + digit;
          }
          if (*v4 > 255) return bad();
          ++p;
        }
        // Two numbers share one piece: 192 and then 168 give 192 * 256 + 168 = 0xC0A8. The index
        // moves on after the second and the fourth.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end is refused, while in "1::" the second colon is still ahead and
      // is handled by the next round.
      if (at(p) == -1) return bad();
    } else if (at(p) != -1) {
      return bad();
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Swaps the pieces after the gap to the end, last one first, leaving zeros behind. For "::1",
    // `compress` is 1 and `piece` is 2, so one swap moves address[1] to address[7].
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  return address;
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const std::array<uint16_t, 8> &address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<size_t> compress;
  // Starting at 1 leaves a lone zero piece written as "0", and the strict comparison below keeps
  // the first of two equally long runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece its own colon is already written, so one more completes the "::";
      // at the start both are needed. 1, six zeros, 1 gives "1:" + ":" + "1".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned nibble = (v >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is always written, so a zero piece prints as
      // "0".
      if (nibble || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  return out;
}

Result<ParsedHost> parse_host(std::string_view input, bool not_special) {
  ParsedHost host;
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
    host.ipv6 = OSTREL_TRY(parse_ipv6(input.substr(1, input.size() - 2)));
    host.kind = HostKind::Ipv6;
    host.text = "[" + serialize_ipv6(host.ipv6) + "]";
    return host;
  }
  if (not_special) {
    for (char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return fail("invalid host character");
    }
    host.kind = input.empty() ? HostKind::Empty : HostKind::Opaque;
    host.text = percent_encode(input, EncodeSet::C0Control);
    return host;
  }
  if (input.empty()) return fail("empty host");
  // Decoding comes first, so an escaped digit or dot takes part in the number test below.
  std::string ascii = OSTREL_TRY(domain_to_ascii(percent_decode(input)));
  if (ends_in_number(ascii)) {
    host.ipv4 = OSTREL_TRY(parse_ipv4(ascii));
    host.kind = HostKind::Ipv4;
    host.text = serialize_ipv4(host.ipv4);
    return host;
  }
  host.kind = HostKind::Domain;
  host.text = std::move(ascii);
  return host;
}

}  // namespace ostrel::support::url_detail
