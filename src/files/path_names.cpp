/*
 * Finds names inside a path by narrowing a view from the right; the results point into the
 * caller's text and must not outlive it.
 */
#include "files/path_names.hpp"

namespace ostrel::files {

std::optional<std::string_view> final_component(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == ".") {
      // For "a/b/." this leaves "a/b/", and the next round strips the slash and finds "b".
      path.remove_suffix(1);
      if (path.empty()) return std::nullopt;  // "." alone
      continue;
    }
    if (name == "..") return std::nullopt;
    return name;
  }
}

std::optional<std::string_view> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace ostrel::files
