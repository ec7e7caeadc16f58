/*
 * Checks UTF-8 validation, lossy decoding and the conversion of paths to text. Expected results
 * come from a hand-written table, from ICU, and from files created under raw byte names. The table
 * and the random test check validity and lossy text together, because valid input has to come back
 * unchanged while malformed input must not.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

#include "testlib/testlib.hpp"

namespace ostrel::support {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Counts characters, not bytes: rep(3) is three U+FFFD and nine bytes long.
std::string rep(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += R;
  return out;
}

struct Case {
  const char *name;
  std::string bytes;
  bool valid;
  std::string lossy;  // expected lossy text (the input itself when valid)
};

const std::vector<Case> &cases() {
  using namespace std::string_literals;
  // One U+FFFD replaces the longest run that could still begin a valid sequence, or else a single
  // byte. F0 90 80 before "A" is such a run and gives one; in E0 80 AF the 80 may not follow E0,
  // so the three bytes are replaced separately. The s suffix keeps what follows the NUL in "a\0b",
  // and "a\xFF" "b" is split because the hex escape would take in the b as a digit.
  static const std::vector<Case> table = {
      {"empty", "", true, ""},
      {"ascii", "hello", true, "hello"},
      {"nul_byte", "a\0b"s, true, "a\0b"s},
      {"two_byte", "\xC3\xA9", true, "\xC3\xA9"},
      {"three_byte_euro", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
      {"four_byte", "\xF0\x90\x8D\x88", true, "\xF0\x90\x8D\x88"},
      {"max_code_point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"last_before_surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
      {"noncharacter_fffe_is_valid", "\xEF\xBF\xBE", true, "\xEF\xBF\xBE"},
      {"smallest_two_byte", "\xC2\x80", true, "\xC2\x80"},
      {"smallest_three_byte", "\xE0\xA0\x80", true, "\xE0\xA0\x80"},
      {"smallest_four_byte", "\xF0\x90\x80\x80", true, "\xF0\x90\x80\x80"},
      {"above_max_code_point", "\xF4\x90\x80\x80", false, rep(4)},
      {"lead_f5", "\xF5\x80\x80\x80", false, rep(4)},
      {"overlong_slash_2", "\xC0\xAF", false, rep(2)},
      {"overlong_slash_3", "\xE0\x80\xAF", false, rep(3)},
      {"overlong_slash_4", "\xF0\x80\x80\xAF", false, rep(4)},
      {"overlong_nul", "\xC0\x80", false, rep(2)},
      {"overlong_c1", "\xC1\xBF", false, rep(2)},
      {"high_surrogate", "\xED\xA0\x80", false, rep(3)},
      {"low_surrogate", "\xED\xBF\xBF", false, rep(3)},
      {"surrogate_pair_encoded", "\xED\xA0\xBD\xED\xB2\xA9", false, rep(6)},
      {"truncated_four_then_ascii",
       "\xF0\x90\x80"
       "A",
       false, R + "A"},
      {"truncated_three_at_end", "ab\xE2\x82", false, "ab" + R},
      {"truncated_two_at_end", "\xC3", false, R},
      {"truncated_then_valid", "\xE2\x82\xE2\x82\xAC", false, R + "\xE2\x82\xAC"},
      {"bad_second_byte", "\xE2\x28\xA1", false, R + "(" + R},
      {"lone_continuation", "\x80", false, R},
      {"two_continuations", "\x80\xBF", false, rep(2)},
      {"ff", "\xFF", false, R},
      {"fe_ff", "\xFE\xFF", false, rep(2)},
      {"ff_inside_text",
       "a\xFF"
       "b",
       false, "a" + R + "b"},
      {"five_byte_form", "\xF8\x88\x80\x80\x80", false, rep(5)},
  };
  return table;
}

TEST(Utf8, ValidationAndLossyDecodingTable) {
  for (const auto &c : cases()) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.name;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.name;
    EXPECT_TRUE(is_valid_utf8(c.lossy)) << c.name;
  }
}

// ICU replaces by the same maximal-subpart rule; compare on many random byte
// strings drawn mostly from the bytes where decoders go wrong.
std::string icu_lossy(const std::string &bytes) {
  // A sequence never needs more UTF-16 units than it has bytes, and a replaced run needs one; the
  // extra unit is for the terminator.
  std::vector<UChar> utf16(bytes.size() + 1);
  int32_t len16 = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &len16, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  // A unit takes at most three bytes in UTF-8. Eight bad bytes can become eight U+FFFD, so 8 * 3 +
  // 1 = 25 bytes are reserved.
  std::string out(static_cast<std::size_t>(len16) * 3 + 1, '\0');
  int32_t len8 = 0;
  // ICU functions return at once when the status passed in is a failure, so the second call starts
  // from a reset one.
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len8, utf16.data(), len16, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  out.resize(static_cast<std::size_t>(len8));
  return out;
}

TEST(Utf8, LossyAgreesWithIcuOnRandomBytes) {
  // 8F/90 and 9F/A0 are edges of the second byte's range: after F4 it ends at 8F, after F0 it
  // starts at 90, after ED it ends at 9F and after E0 it starts at A0.
  const std::vector<unsigned char> alphabet = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                               0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                               0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFE, 0xFF};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(1, 8);
  for (int round = 0; round < 100000; ++round) {
    std::string bytes;
    for (int n = length(rng); n > 0; --n) bytes += static_cast<char>(alphabet[pick(rng)]);
    std::string expected = icu_lossy(bytes);
    ASSERT_EQ(lossy_utf8(bytes), expected) << testing::PrintToString(bytes);
    // ICU's output is well-formed, so it can equal the input only when nothing had to be replaced.
    ASSERT_EQ(is_valid_utf8(bytes), expected == bytes) << testing::PrintToString(bytes);
  }
}

TEST(Utf8, PathTextFromRawBytes) {
  testlib::TempDir dir;
  struct PathCase {
    const char *name;
    std::string file;
    std::string lossy;
    bool valid;
  };
  const std::vector<PathCase> paths = {
      {"plain", "notes.txt", "notes.txt", true},
      {"non_ascii", "caf\xC3\xA9.md", "caf\xC3\xA9.md", true},
      {"latin1_byte", "caf\xE9.md", "caf" + R + ".md", false},
      {"ff_byte", "a\xFF", "a" + R, false},
  };
  for (const auto &p : paths) {
    std::filesystem::path path = dir.path() / p.file;
    testlib::write_file(path, "x");
    std::string prefix = dir.path().native() + "/";
    EXPECT_EQ(lossy_path_text(path), prefix + p.lossy) << p.name;
    auto strict = utf8_path_text(path);
    // The strict form gives no value instead of altered text: in "caf\xE9.md" the E9 would need
    // two continuation bytes, and a dot follows.
    EXPECT_EQ(strict.has_value(), p.valid) << p.name;
    if (strict) {
      EXPECT_EQ(*strict, prefix + p.file) << p.name;
    }
    EXPECT_TRUE(std::filesystem::exists(path)) << p.name;  // the bytes name the real file
  }
}

}  // namespace
}  // namespace ostrel::support
