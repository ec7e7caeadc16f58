#include "desktop.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "app/startup.hpp"

namespace ostrel::shell::gtk {

std::string executable_path_at_start() {
  // Read once, before anything can replace the install: after an update has
  // swapped the install tree in, the path names the new program while
  // /proc/self/exe still names the old, removed one.
  static const std::string path = [] {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::string("/proc/self/exe");
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }();
  return path;
}

int start_again(char **argv) {
  std::fflush(nullptr);
  const std::string program = executable_path_at_start();
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "cannot restart: %s\n", std::strerror(errno));
  return 1;
}

int desktop_main(char **argv, const ConfigureDesktop &configure) {
  std::signal(SIGPIPE, SIG_IGN);
  DesktopAssembly assembly;
  auto generated = app_lib::build_generated_config();
  assembly.config = app_lib::shell_config(generated);
  assembly.options.content_security_policy = generated.config.app.security.csp;
  if (configure) {
    if (auto status = configure(assembly); !status) {
      std::fprintf(stderr, "%s\n", status.error().c_str());
      return 1;
    }
  }
  auto backend = std::make_shared<GtkBackend>(std::move(assembly.options));
  auto built = assembly.builder.build(std::move(assembly.config), backend);
  if (!built) {
    std::fprintf(stderr, "error while building the application: %s\n", built.error().c_str());
    return 1;
  }
  int code = 0;
  {
    std::unique_ptr<App> app = std::move(*built);
    code = app->run(std::move(assembly.on_run_event));
  }
  if (backend->restart_requested()) return start_again(argv);
  return code;
}

}  // namespace ostrel::shell::gtk
