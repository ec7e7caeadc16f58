/*
 * Scans a page once from front to back, jumping over comments and script elements, and collects
 * the bodies of scripts without a src. The results are views into the caller's page, so that text
 * must outlive them. A construct that is never closed ends the scan, and the scripts found before
 * it are still returned.
 */
#include "inline_scripts.hpp"

#include <cctype>
#include <cstddef>

namespace embed_assets {
namespace {

// The cast is needed because tolower is undefined for negative values, which bytes above 127 can
// be as plain char.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Case-insensitive find of an ASCII needle.
std::size_t ifind(std::string_view hay, std::string_view needle, std::size_t from) {
  // Only the page side is lowered, so the needle must be given in lower case.
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Reads the attributes of a start tag from `pos` (just after the tag name) to
// its '>'. Returns the index after '>' or npos, and whether a src attribute was seen.
std::size_t read_attributes(std::string_view html, std::size_t pos, bool &has_src) {
  has_src = false;
  while (pos < html.size()) {
    while (pos < html.size() && (space(html[pos]) || html[pos] == '/')) ++pos;
    if (pos >= html.size()) break;
    if (html[pos] == '>') return pos + 1;
    std::size_t start = pos;
    while (pos < html.size() && !space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           html[pos] != '/')
      ++pos;
    std::string name;
    for (std::size_t i = start; i < pos; ++i) name += lower(html[i]);
    if (name == "src") has_src = true;
    while (pos < html.size() && space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && space(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        const char quote = html[pos];
        // Jumps to the matching quote, so a '>' or the text src inside a quoted value is not
        // mistaken for markup.
        const std::size_t end = html.find(quote, pos + 1);
        if (end == std::string_view::npos) return std::string_view::npos;
        pos = end + 1;
      } else {
        while (pos < html.size() && !space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t tag = ifind(html, "<script", pos);
    const std::size_t comment = html.find("<!--", pos);
    if (tag == std::string_view::npos) break;
    // Only a comment that opens before the tag is skipped; "<!--" inside a script body belongs to
    // that script.
    if (comment != std::string_view::npos && comment < tag) {
      const std::size_t end = html.find("-->", comment + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    std::size_t after_name = tag + 7;
    if (after_name < html.size() && !space(html[after_name]) && html[after_name] != '>' &&
        html[after_name] != '/') {
      pos = after_name;  // e.g. <scripts>, not a script element
      continue;
    }
    bool has_src = false;
    const std::size_t body = read_attributes(html, after_name, has_src);
    if (body == std::string_view::npos) break;
    const std::size_t close = ifind(html, "</script", body);
    if (close == std::string_view::npos) break;
    // For "<script>a</script>" the tag is at 0, body is 8 and close is 9, giving "a"; the scan
    // resumes at 17, just before the final '>'.
    if (!has_src) out.push_back(html.substr(body, close - body));
    pos = close + 8;
  }
  return out;
}

}  // namespace embed_assets
