#pragma once
// Replaces a file's content in one step: the bytes go to a temporary file beside
// the target ("." + name + "." + pid + ".tmp"), are synced, and the temporary
// is renamed over the target. A reader sees the old file or the new one, never
// a part. On failure the temporary is removed and the target is untouched.
// Each write first removes the temporaries of writers that are no longer
// running from the target's folder (support/fs/stale_temps.hpp).
//
// Error texts: "failed to create <temp>: <error>", "failed to write <temp>: ...",
// "failed to sync <temp>: ...", "failed to move <temp> to <target>: ...",
// "failed to serialize <target>: ...", and "failed to sync <dir>: ..." when the
// directory sync after the rename fails (the new content is then in place).
//
// The parent directory must exist: callers create it, since each has its own
// wording for that failure.

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ostrel::support {

struct AtomicWriteOptions {
  // The exact mode of the new file, whatever the umask.
  mode_t mode = 0600;
  // Stands in the temporary's name for a target name that is not valid UTF-8;
  // empty keeps the name's bytes as they are.
  std::string fallback_name;
  // Starts the error text when the mode cannot be set on the temporary.
  std::string permissions_error = "failed to set permissions on ";
};

// The temporary file a write of `target` by this process uses.
std::filesystem::path atomic_temp_path(const std::filesystem::path &target,
                                       std::string_view fallback_name = {});

Status write_atomic(const std::filesystem::path &target, std::string_view bytes,
                    const AtomicWriteOptions &options);
inline Status write_atomic(const std::filesystem::path &target, std::string_view bytes,
                           mode_t mode = 0600) {
  AtomicWriteOptions options;
  options.mode = mode;
  return write_atomic(target, bytes, options);
}

// Two-space indented JSON and a final line feed. `ordered_json` keeps the
// caller's key order; plain `json` writes object keys sorted.
Status write_json_atomic(const std::filesystem::path &target, const nlohmann::ordered_json &value,
                         const AtomicWriteOptions &options = {});
Status write_json_atomic(const std::filesystem::path &target, const nlohmann::json &value,
                         const AtomicWriteOptions &options = {});

}  // namespace ostrel::support
