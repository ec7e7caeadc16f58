// Media types from content and name.

#include "files/mime.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::artifacts {
namespace {

// The hex escape ends at P, which is no hex digit, so the literal holds eight bytes: 0x89, P, N,
// G, CR, LF, 0x1A, LF. The table also cuts it to seven to show that a partial signature does not
// match.
const std::string kPng("\x89PNG\r\n\x1A\n", 8);

struct MimeCase {
  std::string name;
  std::string bytes;
  std::string mime;
};

// Recognised content beats the name: deck.pptx holding %PDF-1.7 is a PDF. The name decides next,
// ignoring case, but an image extension such as .jpg or .png does not count without matching
// bytes, while .svg does. The pair of %PDF rows shows the split: four bytes are too few for the
// content check, so a.pdf gets its type from the name and a.bin falls back to
// application/octet-stream.
TEST(GuessMimeType, Table) {
  const MimeCase cases[] = {
      {"README", "", "application/octet-stream"},
      {"NOTES.TXT", "hello", "text/plain"},
      {"Report.Markdown", "# x", "text/markdown"},
      {"notes.txt", kPng + "rest", "image/png"},
      {"deck.pptx", "%PDF-1.7", "application/pdf"},
      {"photo.jpg", "not a jpeg", "application/octet-stream"},
      {"a.pdf", "%PDF", "application/pdf"},
      {"a.bin", "%PDF", "application/octet-stream"},
      {"a.bin", "GIF8", "application/octet-stream"},
      {"a.bin", "GIF87a", "image/gif"},
      {"a.bin", "GIF89a", "image/gif"},
      {"a.bin", "GIF88a", "application/octet-stream"},
      {"a.bin", "RIFF\x01\x02\x03\x04WAVE", "application/octet-stream"},
      {"a.bin", "RIFF\x01\x02\x03\x04WEBP", "image/webp"},
      {"a.bin", "\xFF\xD8\xFF", "image/jpeg"},
      {"a.bin", "\xFF\xD8", "application/octet-stream"},
      {"a.bin", kPng.substr(0, 7), "application/octet-stream"},
      {".env", "", "application/octet-stream"},
      {"prod.env", "", "text/plain"},
      {"backup.2024.gz", "", "application/octet-stream"},
      {"name.", "", "application/octet-stream"},
      {"dir.md/file", "", "application/octet-stream"},
      {"/deep/path/page.HTM", "", "text/html"},
      {"data.xml", "", "text/plain"},
      {"icon.svg", "<svg", "image/svg+xml"},
      {"doc.mdx", "", "text/mdx"},
      {"t.tsv", "", "text/tab-separated-values"},
      {"s.xlsx", "PK", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"p.png", "", "application/octet-stream"},
      {"bad.\xFF", "", "application/octet-stream"},
      {"x.\xC3\x84md", "", "application/octet-stream"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(guess_mime_type(c.name, c.bytes), c.mime) << c.name << " / " << c.bytes;
}

// PDF bytes give a type in guess_mime_type but none here, as this function answers for images. The
// empty and two-byte inputs are shorter than a signature and must give no value.
TEST(ImageMimeFromMagic, OnlyTheFourSignatures) {
  EXPECT_EQ(image_mime_from_magic(kPng), "image/png");
  EXPECT_EQ(image_mime_from_magic("\xFF\xD8\xFF"), "image/jpeg");
  EXPECT_FALSE(image_mime_from_magic("%PDF-1.4"));
  EXPECT_FALSE(image_mime_from_magic(""));
  EXPECT_FALSE(image_mime_from_magic("GI"));
}

// The text check is a case-sensitive prefix match on text/, so the bare prefix passes and
// TEXT/PLAIN fails. JSON must match exactly, so a charset parameter makes it fail.
TEST(MimeClasses, TextAndOffice) {
  const std::pair<std::string, bool> text[] = {
      {"text/", true},
      {"text/csv", true},
      {"application/json", true},
      {"TEXT/PLAIN", false},
      {"text", false},
      {"image/svg+xml", false},
      {"application/json; charset=utf-8", false},
  };
  for (const auto &[mime, expected] : text) EXPECT_EQ(is_text_mime(mime), expected) << mime;
  EXPECT_TRUE(
      is_office_mime("application/vnd.openxmlformats-officedocument.presentationml.presentation"));
  EXPECT_TRUE(
      is_office_mime("application/vnd.openxmlformats-officedocument.wordprocessingml.document"));
  // Differs from the real spreadsheet type in case alone, which is enough to be refused.
  EXPECT_FALSE(is_office_mime("application/vnd.openxmlformats-officedocument.spreadsheetml.SHEET"));
  EXPECT_FALSE(is_office_mime("application/msword"));
}

}  // namespace
}  // namespace ostrel::artifacts
