#pragma once
// Message texts of the local server host name the product with the brand's
// display name.

#include <string>
#include <string_view>

namespace ostrel::veltan_server {

// `pattern` with every "{displayName}" replaced by the brand's display name.
std::string branded(std::string_view pattern);

}  // namespace ostrel::veltan_server
