#pragma once
// Folders and files the host keeps for itself (logs, records, settings,
// state, caches, locks): owner-only, whatever the umask, and tightened where
// an earlier version or another program left them open to group or others.
// Whatever stands at such a path can neither block the host nor lead it
// elsewhere: only a regular file of that name is ever used.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "support/fs/file_read.hpp"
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

// The refusal of a FIFO, socket, device or folder where a file of the host's
// own should be.
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// Opens a file the host keeps for itself with `flags` (`mode` when O_CREAT
// creates it): never blocking, never through a symbolic link at `path`, and
// only a regular file. Errors are the system's text (ELOOP's for a link) or
// kNotRegularFile.
Result<OpenedFile> open_own_file(const std::filesystem::path &path, int flags, mode_t mode = 0600);

// Opens a log or record for appending: created 0600, a symbolic link at
// `path` refused, and one left open to group or others tightened. Errors are
// as open_own_file's.
Result<UniqueFd> open_private_append(const std::filesystem::path &path);

}  // namespace ostrel::support
