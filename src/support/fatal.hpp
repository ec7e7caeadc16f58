#pragma once
// Stops the program for a state that a correct build cannot reach.

#include <string_view>

namespace ostrel::support {

// Writes the message and a line feed to standard error and exits with status 101.
[[noreturn]] void stop_program(std::string_view message);

}  // namespace ostrel::support
