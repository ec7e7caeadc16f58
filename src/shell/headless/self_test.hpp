#pragma once
// Commands, a facility, a scheme and hooks that exercise the shell's plumbing
// from the harness (only with --self-test-commands).

#include "shell/headless/harness.hpp"

namespace ostrel::shell::headless {

void add_self_test_commands(Assembly &assembly);

}  // namespace ostrel::shell::headless
