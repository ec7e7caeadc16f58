#pragma once
// A private X display (Xvfb on a display number it picks itself) and a private
// session bus for end-to-end tests of the desktop program. Only the processes
// started here are signalled, by their own handles.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/result.hpp"

namespace ostrel::testlib {

class XSession {
 public:
  // Starts Xvfb with one screen of that size ("WIDTHxHEIGHTxDEPTH") and a
  // session bus whose socket lives in `dir`.
  static Result<std::unique_ptr<XSession>> start(const std::filesystem::path &dir,
                                                 const std::string &screen = "1920x1080x24");
  ~XSession();

  const std::string &display() const { return display_; }
  // Our environment with the display and bus, and HOME/XDG folders below `home`.
  platform::Environment environment(const std::filesystem::path &home) const;

 private:
  XSession() = default;
  std::string display_;
  std::string bus_address_;
  std::optional<platform::Child> xvfb_;
  std::optional<platform::Child> bus_;
};

struct ToolOutput {
  int code = -1;  // -1: no exit status within the time
  std::string out;
};

// Runs a program to its end (at most `timeout`) and returns its exit code and standard output.
ToolOutput run_tool(const std::filesystem::path &program, std::vector<std::string> args,
                    const platform::Environment &environment,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace ostrel::testlib
