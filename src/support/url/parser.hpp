#pragma once
// Internals shared by the URL parser and the Url setters.

#include <string>
#include <string_view>

#include "support/url/url.hpp"

namespace ostrel::support::url_detail {

bool is_special_scheme(std::string_view scheme);
// Tabs and newlines are dropped anywhere in a URL.
std::string remove_tab_newline(std::string_view in);
// Runs the path states on input, as the path setter does.
void parse_path_override(Url &url, std::string_view input);

}  // namespace ostrel::support::url_detail
