#pragma once
// The harness program: an application on the headless backend, driven over
// the control socket. The application's own assembly plugs in through one
// function (configure), which receives the builder before the build.

#include <functional>

#include "shell/app.hpp"

namespace ostrel::shell::headless {

struct Assembly {
  Builder builder;
  AppConfig config;  // pre-filled: the configuration handed to harness_main
  RunEventHandler on_run_event;
  bool self_test_commands = false;  // --self-test-commands was given
};

using ConfigureApp = std::function<Status(Assembly &)>;

// Parses the arguments (--socket PATH [--self-test-commands] [--no-main-window]
// [--fault LABEL:OPERATION:TEXT]...), assembles, builds and runs; returns the exit code.
// `config` is the application's configuration with its windows, handed in
// from above as the desktop's is; --no-main-window leaves out its "main".
int harness_main(int argc, char **argv, AppConfig config, const ConfigureApp &configure);

}  // namespace ostrel::shell::headless
