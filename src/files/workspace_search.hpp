#pragma once
// Finding files of a workspace folder by a piece of their relative path.

#include <string>
#include <vector>

#include "support/result.hpp"

namespace ostrel::workspace_search {

inline constexpr const char *kSearchFailed = "Workspace file search failed";
inline constexpr std::size_t kMaxResults = 30;
inline constexpr std::size_t kMaxWalkItems = 30000;

// Up to 30 paths relative to the canonical folder whose lower-cased path
// holds the trimmed, lower-cased query; the first matches in walk order,
// sorted by bytes. Hidden entries, "node_modules" folders, links and other
// file systems are never entered or returned.
Result<std::vector<std::string>> find_files(const std::string &directory, const std::string &query);

}  // namespace ostrel::workspace_search
