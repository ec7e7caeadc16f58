/*
 * Looks texts up in the shared code table by linear search; known_code_or copies its result, so it
 * outlives both arguments.
 */
#include "server/known_codes.hpp"

#include <algorithm>

namespace ostrel::veltan_server {

bool is_known_server_error_code(std::string_view text) {
  return std::find(kKnownServerErrorCodes.begin(), kKnownServerErrorCodes.end(), text) !=
         kKnownServerErrorCodes.end();
}

std::string known_code_or(std::string_view text, std::string_view fallback) {
  return std::string(is_known_server_error_code(text) ? text : fallback);
}

}  // namespace ostrel::veltan_server
