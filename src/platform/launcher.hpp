#pragma once
// Opening files and folders with the desktop's default handler: our stand-in
// for `open`. GIO launches by absolute path with the path as one argument,
// never through a shell. Tests swap in a recorder.

#include <filesystem>

#include "support/result.hpp"

namespace ostrel::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the default handler of `path` (absolute) and does not wait for it.
  virtual Status open_path(const std::filesystem::path &path) = 0;
};

// The desktop's launcher (GIO). Process-wide, thread-safe.
Launcher &desktop_launcher();

}  // namespace ostrel::platform
