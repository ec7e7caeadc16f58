/*
 * Fills the display name into message patterns in one pass: for "Missing {displayName} account"
 * the slot is found at 8 and copying resumes at 21, so inserted text is not searched again.
 */
#include "server/messages.hpp"

#include "product/build_variant.hpp"

namespace ostrel::veltan_server {

std::string branded(std::string_view pattern) {
  constexpr std::string_view kSlot = "{displayName}";
  std::string out;
  out.reserve(pattern.size() + 16);
  std::size_t at = 0;
  for (std::size_t hit; (hit = pattern.find(kSlot, at)) != std::string_view::npos;
       at = hit + kSlot.size()) {
    out.append(pattern.substr(at, hit - at));
    out.append(build_variant::brand().display_name);
  }
  out.append(pattern.substr(at));
  return out;
}

}  // namespace ostrel::veltan_server
