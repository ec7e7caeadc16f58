// Relative-path screening and staging names, as tables of inputs and answers.

#include "files/file_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::chat_attachments {
namespace {

// Pins down the naming rules for files that arrive from outside. Relative paths are judged as they
// stand, accepted or refused, while attachment names are repaired: characters are replaced, ends
// trimmed and the length cut. The helpers build paths that sit exactly on a limit, so one step
// further shows the refusal.
struct PathCase {
  std::string path;
  bool accepted;
};

// The count covers the first "a" as well: pieces(3) gives "a/a/a".
std::string pieces(int count) {
  std::string out = "a";
  for (int i = 1; i < count; ++i) out += "/a";
  return out;
}

// Accepted pieces of 199 bytes joined by "/" to exactly `bytes` bytes (21 pieces).
std::string path_of_bytes(std::size_t bytes) {
  std::string out;
  while (out.size() + 400 <= bytes) out += (out.empty() ? "" : "/") + std::string(199, 'x');
  // For 4096 the loop stops after 19 pieces, 19 × 199 + 18 slashes = 3799 bytes, and this adds a
  // slash and 296 bytes. That makes 20 pieces, below the limit of 32, so the length alone decides.
  out += "/" + std::string(bytes - out.size() - 1, 'y');
  return out;
}

TEST(SafeRelativePath, Table) {
  // Reserved device names are compared without case, up to the first dot and without trailing
  // blanks, Unicode ones included, in every piece of the path. Superscript one and three count as
  // digits after "com" and "lpt", superscript four does not. "COM0", "com10" and " con" are
  // ordinary names.
  const PathCase cases[] = {
      {"a", true},
      {"a/b/c", true},
      {"报告/第一章.md", true},
      {"x.y.z/readme", true},
      {"", false},
      {"/a", false},
      {"a/", false},
      {"a//b", false},
      {"./a", false},
      {"a/../b", false},
      {"..", false},
      {"a./b", false},
      {"name ", false},
      {"dir /file", false},
      {path_of_bytes(4096), true},
      {path_of_bytes(4097), false},
      {pieces(32), true},
      {pieces(33), false},
      {"con", false},
      {"Con.txt", false},
      {"nul.tar.gz", false},
      {"com1", false},
      {"LPT9.log", false},
      {"dir/prn", false},
      {"aux.d/x", false},
      {"com\u00B9", false},
      {"lpt\u00B3.txt", false},
      {"Con .txt", false},
      {"CON\u00A0", false},
      {"CON\u3000.txt", false},
      {"COM0", true},
      {"com10.txt", true},
      {"CONX", true},
      {"auxiliary", true},
      {" con", true},
      {"co", true},
      {"com\u2074", true},
      {"a:b", false},
      {"a\\b", false},
      {"what?", false},
      {"a|b", false},
      {"a<b", false},
      {"a>b", false},
      {"a\"b", false},
      {"a*b", false},
      {"a\u0085b", false},
      {std::string("a\0b", 3), false},
      {"a\x1F"
       "b",
       false},
      {"a\x7F", false},
      {"\xFF\xFE", false},
      {"ends\u00A0", true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(is_safe_relative_path(c.path), c.accepted)
        << '"' << c.path << "\" (" << c.path.size() << " bytes)";
  }
  // Confirms that the helper hits the sizes exactly; otherwise the two limit rows would prove
  // nothing.
  ASSERT_EQ(path_of_bytes(4096).size(), 4096u);
  ASSERT_EQ(path_of_bytes(4097).size(), 4097u);
}

TEST(SanitizeNameChars, KeepsLettersDigitsAndFourMarks) {
  // Letters and digits of any script survive, along with dash, underscore, dot and space.
  // Replacement goes by character, not by byte: the four-byte emoji becomes a single underscore.
  const std::pair<std::string, std::string> cases[] = {
      {"report-1_a.b c", "report-1_a.b c"},
      {"报告 é ß ٣ Ⅻ ½", "报告 é ß ٣ Ⅻ ½"},
      {"a/b\\c:d", "a_b_c_d"},
      {"\U0001F600!", "__"},
      {"tab\there", "tab_here"},
      {"(1)", "_1_"},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(sanitize_name_chars(in), out) << in;
}

TEST(AttachmentFileName, Table) {
  const std::string ext32(32, 'e');
  const std::string ext33(33, 'e');
  const std::string long_stem(250, 's');
  // An extension of up to 32 bytes is kept apart while the stem is cut to 200 bytes. At 33 bytes
  // it counts as part of the stem and is cut with it. Slashes are replaced before the leading dots
  // go, so "../../etc/passwd" becomes "_.._etc_passwd".
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "input-report.pdf"},
      {"my file (1).docx", "input-my file _1_.docx"},
      {"a/b.txt", "input-a_b.txt"},
      {"报告.pdf", "input-报告.pdf"},
      {"\U0001F600.png", "input-_.png"},
      {"", "input-"},
      {"...", "input-"},
      {" . ", "input-"},
      {".env", "input-env"},
      {"file.", "input-file"},
      {"archive.tar.gz", "input-archive.tar.gz"},
      {"n." + ext32, "input-n." + ext32},
      {"n." + ext33, "input-n." + ext33},
      {std::string(300, 'a'), "input-" + std::string(200, 'a')},
      {long_stem + "." + ext32, "input-" + std::string(200, 's') + "." + ext32},
      {long_stem + "." + ext33, "input-" + (long_stem + "." + ext33).substr(0, 200)},
      {"../../etc/passwd", "input-_.._etc_passwd"},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(attachment_file_name(in), out) << in;
}

TEST(AttachmentFileName, CutsAtCharacterBoundaries) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "报";  // three bytes each
  std::string staged = attachment_file_name(name);
  // A cut at 200 would split a character, so it falls back to 66 × 3 = 198 bytes after the 6-byte
  // "input-" prefix.
  EXPECT_EQ(staged.size(), 6u + 198u);
  EXPECT_EQ(staged.substr(6), name.substr(0, 198));
  // The longest result is 6 + 200 + 1 + 32 = 239 bytes, which stays below the usual 255-byte limit
  // for a file name.
  EXPECT_LE(attachment_file_name(std::string(300, 'x') + "." + std::string(32, 'y')).size(), 239u);
}

}  // namespace
}  // namespace ostrel::chat_attachments
