#pragma once
// Error texts built from errno: "<what>: <strerror>".

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace ostrel::support {

inline std::string errno_text(int error_number) { return std::strerror(error_number); }

// "<what>: <system text of error_number>".
inline std::string sys_error(std::string_view what, int error_number) {
  std::string text(what);
  text += ": ";
  text += errno_text(error_number);
  return text;
}

}  // namespace ostrel::support
