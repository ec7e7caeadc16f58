#pragma once
// The name parts of a path as the file commands use them: the final
// component (trailing separators and "." pieces ignored) and its extension.

#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::files {

// The last component of the path's bytes, ignoring trailing "/" and "."
// pieces; nothing when there is none (empty, "/" alone) or it is "..".
std::optional<std::string_view> final_component(std::string_view path);
inline std::optional<std::string_view> final_component(const std::filesystem::path &path) {
  return final_component(std::string_view(path.native()));
}

// The text after the last full stop of a name, when that full stop is not
// its first character; may be empty (a name ending in a full stop).
std::optional<std::string_view> extension_of(std::string_view name);

}  // namespace ostrel::files
