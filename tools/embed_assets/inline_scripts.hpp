#pragma once
// Finds the inline scripts of an HTML page: the text of every <script> element
// without a src attribute, exactly as it stands between its tags (that text is
// what a browser hashes for a content security policy). Scripts inside HTML
// comments are not scripts and are skipped.

#include <string>
#include <string_view>
#include <vector>

namespace embed_assets {

std::vector<std::string_view> inline_scripts(std::string_view html);

}  // namespace embed_assets
