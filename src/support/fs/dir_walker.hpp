#pragma once
// Depth-first, pre-order directory walk on descriptors (openat/fdopendir):
// symbolic links are reported as links and never followed (directories are
// opened O_NOFOLLOW; an inspected one is entered only if the opened directory
// is the one inspected), and the walk can stay on the root's file system.
// Problems with one entry are reported to the visitor as error items and the
// walk goes on. There is no recursion, and the descriptors held are bounded
// whatever the depth: past the bound the shallowest open level reads the rest
// of its listing ahead and closes, and is reopened (through ".." of its child,
// else by its names from the root, each step checked to be the directory that
// was listed) when the walk comes back to it.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace ostrel::support {

enum class EntryType {
  regular,
  directory,
  symlink,
  fifo,
  socket,
  block_device,
  char_device,
  unknown
};

struct WalkEntry {
  std::string relative_path;  // bytes from the root, "/"-separated; empty for the root
  std::string name;           // the last component
  int depth = 0;              // 0 is the root
  EntryType type = EntryType::unknown;
  struct stat info {};   // lstat data (see WalkOptions::inspect_entries); zero for an error item
  int error_number = 0;  // non-zero marks an error item
  std::string error;     // e.g. "failed to read directory <path>: <error>"

  bool is_error() const { return error_number != 0; }
};

enum class WalkAction {
  proceed,        // go on (and into this directory)
  skip_contents,  // do not enter this directory
  stop,           // end the walk now
};

struct WalkOptions {
  int min_depth = 1;             // 0 reports the root itself (errors are always reported)
  std::optional<int> max_depth;  // entries deeper are neither reported nor read
  bool one_file_system = false;  // do not enter directories on another device than the root
  bool sorted = true;            // each directory's entries by name bytes; else listing order
  bool reversed = false;         // each directory's entries in the reverse of that order
  // false: an entry's type comes from the listing (d_type) and its `info` stays
  // zero, so the walk makes no call per entry; only entries of a type the
  // listing does not give are inspected. Directories are still opened without
  // following a link, and the one-file-system check uses the opened directory.
  bool inspect_entries = true;
  // Directories of the current path held open at once.
  std::size_t max_open_directories = 16;
};

using WalkVisitor = std::function<WalkAction(const WalkEntry &)>;

// Walks below `root`, which must be a directory and not a symbolic link (that
// failure is the result). Errors met inside the tree go to the visitor.
Status walk_directory(const std::filesystem::path &root, const WalkOptions &options,
                      const WalkVisitor &visit);

EntryType entry_type(mode_t mode);

}  // namespace ostrel::support
