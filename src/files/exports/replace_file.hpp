#pragma once
// Replacing a file through a temporary beside it (named as files/exports/save_temps.hpp
// says), created exclusively (mode 0600 unless said below), written, synced
// and renamed over the target. On failure the temporary is removed and the
// target keeps its old content (or stays absent).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "support/result.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::files {

struct DotTemp {
  support::UniqueFd fd;
  std::filesystem::path path;
};

// Creates the temporary in `dir`, drawing another name on a collision, with
// `mode` before the umask, after removing the stale temporaries of earlier
// saves there. The failure is the system's error number; `tried`, when given,
// is then the last name tried (empty when none could be drawn).
std::optional<DotTemp> create_dot_temp(const std::filesystem::path &dir, int &error_number,
                                       mode_t mode = 0600,
                                       std::filesystem::path *tried = nullptr);

enum class ReplaceStep { create, write, sync, rename };

struct ReplaceFailure {
  ReplaceStep step;
  int error_number;
  std::filesystem::path temp;  // the temporary (for `create`, the last name tried)
};

// The temporary is created with `create_mode` before the umask; `exact_mode`,
// when given, is then set on it whatever the umask.
std::optional<ReplaceFailure> replace_through_temp(const std::filesystem::path &target,
                                                   std::string_view bytes, mode_t create_mode,
                                                   std::optional<mode_t> exact_mode);

// `mode` is set on the temporary (and so on the result) exactly.
std::optional<ReplaceFailure> replace_file(const std::filesystem::path &target,
                                           std::string_view bytes, mode_t mode = 0600);

// For a file of the user's own choosing, whose mode is left as a plain write
// would leave it: a new file follows the umask (0666 before it), a replaced
// one keeps its permission bits. The temporary has the final mode before any
// byte is written.
std::optional<ReplaceFailure> replace_user_file(const std::filesystem::path &target,
                                                std::string_view bytes);

}  // namespace ostrel::files
