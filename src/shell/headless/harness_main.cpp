// ostrel-harness: the application on the headless backend, for tests.

#include "shell/headless/harness.hpp"

namespace {

// Where the application's own assembly plugs in (its state, facilities,
// schemes, hooks and command dispatcher). Nothing yet beyond the shell.
ostrel::Status configure_app(ostrel::shell::headless::Assembly &) { return ostrel::ok(); }

}  // namespace

int main(int argc, char **argv) {
  return ostrel::shell::headless::harness_main(argc, argv, configure_app);
}
