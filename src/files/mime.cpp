/*
 * Settles a media type by trying the stronger evidence first: image signatures, then the PDF
 * header, then the extension in a fixed table, with application/octet-stream as the last answer.
 * PNG bytes in a file called notes.md therefore give image/png. The predicates at the end compare
 * type strings case-sensitively, which suits the lower-case values produced here.
 */
#include "files/mime.hpp"

#include <array>
#include <utility>

#include "files/path_names.hpp"
#include "support/utf8.hpp"

namespace ostrel::artifacts {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";
// This and the next two constants serve both the table and is_office_mime, so the two cannot drift
// apart in spelling.
constexpr std::string_view kWordDocument =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr std::string_view kSpreadsheet =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view kPresentation =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// Keys are lower case and have no full stop, because the lookup lower-cases the extension first;
// an upper-case key would not match. The array size must follow the number of rows. The "env" row
// matches "prod.env" but not ".env", which has no extension by the rule of extension_of.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kExtensions{{
    {"md", "text/markdown"},
    {"mkdn", "text/markdown"},
    {"mdown", "text/markdown"},
    {"markdown", "text/markdown"},
    {"mdx", "text/mdx"},
    {"csv", "text/csv"},
    {"tsv", "text/tab-separated-values"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"},
    {"json", "application/json"},
    {"docx", kWordDocument},
    {"xlsx", kSpreadsheet},
    {"pptx", kPresentation},
    {"c", "text/plain"},
    {"h", "text/plain"},
    {"cc", "text/plain"},
    {"cpp", "text/plain"},
    {"hpp", "text/plain"},
    {"sh", "text/plain"},
    {"bash", "text/plain"},
    {"zsh", "text/plain"},
    {"ts", "text/plain"},
    {"tsx", "text/plain"},
    {"js", "text/plain"},
    {"jsx", "text/plain"},
    {"rs", "text/plain"},
    {"go", "text/plain"},
    {"py", "text/plain"},
    {"kt", "text/plain"},
    {"java", "text/plain"},
    {"swift", "text/plain"},
    {"css", "text/plain"},
    {"scss", "text/plain"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"xml", "text/plain"},
    {"yml", "text/plain"},
    {"yaml", "text/plain"},
    {"toml", "text/plain"},
    {"ini", "text/plain"},
    {"env", "text/plain"},
    {"sql", "text/plain"},
}};

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::string_view> image_mime_from_magic(std::string_view bytes) {
  if (bytes.size() < 3) return std::nullopt;
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF chunk size, which varies, so they are skipped. The length test
  // comes first because substr(8, 4) throws on a view shorter than 8 bytes.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP")
    return "image/webp";
  return std::nullopt;
}

std::string guess_mime_type(const std::filesystem::path &path, std::string_view bytes) {
  if (auto image = image_mime_from_magic(bytes)) return std::string(*image);
  if (starts_with(bytes, "%PDF-")) return "application/pdf";
  auto name = files::final_component(path);
  auto extension = name ? files::extension_of(*name) : std::nullopt;
  // A name ending in a full stop has an empty extension and is treated like one without any.
  if (!extension || extension->empty() || !support::is_valid_utf8(*extension))
    return std::string(kOctetStream);
  std::string lower(*extension);
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto &[ext, mime] : kExtensions)
    if (ext == lower) return std::string(mime);
  return std::string(kOctetStream);
}

bool is_text_mime(std::string_view mime) {
  return (mime.size() >= 5 && starts_with(mime, "text/")) || mime == "application/json";
}

bool is_office_mime(std::string_view mime) {
  return mime == kWordDocument || mime == kSpreadsheet || mime == kPresentation;
}

}  // namespace ostrel::artifacts
