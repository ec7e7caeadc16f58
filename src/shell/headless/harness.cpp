/*
 * Runs an application on the headless backend as a command-line program. It parses the arguments,
 * sets the scripted faults, lets the caller's hook fill in the assembly, builds the application
 * and enters its event loop. A task queued before the loop opens the control socket, whose lines
 * go to the protocol object and whose answers return on the same connection. The exit code is 2
 * for bad arguments, 1 for a failed hook, build or listen, and otherwise what the loop returns.
 */
#include "shell/headless/harness.hpp"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/headless/control_server.hpp"
#include "shell/headless/headless_backend.hpp"
#include "shell/headless/protocol.hpp"
#include "shell/headless/self_test.hpp"

namespace ostrel::shell::headless {
namespace {

struct Options {
  std::string socket;
  bool self_test = false;
  bool main_window = true;
  std::vector<std::string> faults;  // LABEL:OPERATION:TEXT
};

Result<Options> parse(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option whose value is missing fails this test too and ends as an unknown argument.
    if (a == "--socket" && i + 1 < argc) {
      options.socket = argv[++i];
    } else if (a == "--self-test-commands") {
      options.self_test = true;
    } else if (a == "--no-main-window") {
      options.main_window = false;
    } else if (a == "--fault" && i + 1 < argc) {
      options.faults.emplace_back(argv[++i]);
    } else {
      return fail("unknown argument " + a);
    }
  }
  if (options.socket.empty()) return fail("--socket PATH is required");
  return options;
}

Status apply_fault(HeadlessBackend &backend, const std::string &spec) {
  auto first = spec.find(':');
  // Just the first two colons split the text, so the error may hold more of them: "main:hide:no:
  // really" gives "main", "hide" and "no: really". An empty label, as in ":post:down", selects the
  // backend's own post operation.
  auto second = first == std::string::npos ? first : spec.find(':', first + 1);
  if (second == std::string::npos) return fail("--fault takes LABEL:OPERATION:TEXT");
  return backend.set_fault(spec.substr(0, first), spec.substr(first + 1, second - first - 1),
                           spec.substr(second + 1));
}

}  // namespace

int harness_main(int argc, char **argv, AppConfig config, const ConfigureApp &configure) {
  std::signal(SIGPIPE, SIG_IGN);
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "ostrel-harness: %s\n", options.error().c_str());
    return 2;
  }
  auto backend = std::make_shared<HeadlessBackend>();
  for (const auto &spec : options->faults) {
    if (auto status = apply_fault(*backend, spec); !status) {
      std::fprintf(stderr, "ostrel-harness: %s\n", status.error().c_str());
      return 2;
    }
  }

  Assembly assembly;
  assembly.config = std::move(config);
  // Done before the hook runs, so configure already sees the list without this window.
  if (!options->main_window)
    std::erase_if(assembly.config.windows, [](const WindowConfig &w) { return w.label == "main"; });
  assembly.self_test_commands = options->self_test;
  if (options->self_test) add_self_test_commands(assembly);
  if (configure) {
    if (auto status = configure(assembly); !status) {
      std::fprintf(stderr, "ostrel-harness: %s\n", status.error().c_str());
      return 1;
    }
  }

  auto built = assembly.builder.build(std::move(assembly.config), backend);
  if (!built) {
    std::fprintf(stderr, "ostrel-harness: failed to build the application: %s\n",
                 built.error().c_str());
    return 1;
  }
  std::unique_ptr<App> app = std::move(*built);

  // Declared before the server and so destroyed after it, since the line handler keeps a reference
  // to it.
  Protocol protocol(*app, *backend);
  ControlServer server;
  // The socket opens only once the configured windows exist and setup has
  // run (the loop runs start-up before any queued task), so no request can
  // reach the application earlier than it would in the product.
  int listen_failed = 0;
  backend->run_on_main([&] {
    auto listening = server.start(options->socket, [&protocol](std::string line,
                                                               std::shared_ptr<Connection> conn) {
      // The answer callback holds its own pointer to the connection, so the descriptor stays open
      // until the callback is released.
      protocol.handle(line, [conn](const Json &answer) { conn->send_line(Protocol::text(answer)); });
    });
    if (!listening) {
      std::fprintf(stderr, "ostrel-harness: %s\n", listening.error().c_str());
      // Remembered apart from the loop's result, so the program returns 1 whatever app->run gives.
      listen_failed = 1;
      backend->stop(1);
    }
  });
  int code = app->run(std::move(assembly.on_run_event));
  if (listen_failed) code = 1;
  // Tasks still running may answer; they must end before the socket goes.
  app->runtime().shutdown();
  server.stop();
  return code;
}

}  // namespace ostrel::shell::headless
