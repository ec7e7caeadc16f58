#pragma once
// Folders and files the host keeps for itself (logs, records, settings,
// state): owner-only, whatever the umask, and tightened where an earlier
// version or another program left them open to group or others.

#include <filesystem>

#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::support {

enum class FinalLink { follow, refuse };

// Creates `dir` and its missing parents with mode 0700 and takes group and
// others' access away from `dir` when it exists already; folders above it
// that exist are left as they are. With FinalLink::refuse a symbolic link at
// `dir` is an error (ELOOP) instead of having its target changed. Errors are
// the system's text.
Status ensure_private_dir(const std::filesystem::path &dir,
                          FinalLink link = FinalLink::refuse);

// Takes group and others' access away from an open file or folder.
Status make_private(int fd);

// Opens a log or record for appending: created 0600, a symbolic link at
// `path` refused, and one left open to group or others tightened. Errors are
// the system's text.
Result<UniqueFd> open_private_append(const std::filesystem::path &path);

}  // namespace ostrel::support
