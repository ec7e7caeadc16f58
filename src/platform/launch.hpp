#pragma once
// What a launch asks of the desktop: open a file with its default handler,
// show it in the file manager, open it with a chosen program, or open an
// address in the browser. The shell offers these types under its own names.

#include <string>

#include "support/result.hpp"

namespace ostrel::platform {

enum class LaunchKind {
  Open,      // with the default handler
  Reveal,    // show in the file manager
  OpenWith,  // with the program `program`
  OpenUrl,   // an address in the default browser
};

struct LaunchRequest {
  LaunchKind kind = LaunchKind::Open;
  std::string target;   // an absolute path, or the address for OpenUrl
  std::string program;  // OpenWith only: absolute path of the program
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Status launch(const LaunchRequest &request) = 0;
};

}  // namespace ostrel::platform
