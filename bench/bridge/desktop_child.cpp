// The desktop program of the bridge benchmark: the product's assembly and
// command dispatcher on the desktop backend, linked as ostrel-desktop is, with
// the benchmark's page as "main" and two commands of its own: "bench_async",
// answered from the run time as the dispatcher runs an async command, with
// a body that does nothing (as the bare program's worker), and
// "bench_report", which prints "result " and the page's figures. Exits when
// its standard input ends after that.
//
//   bench_bridge_desktop QUERY

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/lib_hooks.hpp"
#include "app/startup.hpp"
#include "bridge/page.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support/json/json.hpp"

namespace {

using ostrel::shell::App;
using ostrel::shell::CommandRequest;

bool report(App &app, CommandRequest &request) {
  const auto *payload = std::get_if<ostrel::shell::Json>(&request.payload);
  const auto value = payload && payload->contains("value") ? (*payload)["value"] : nullptr;
  std::printf("result %s\n", ostrel::support::json::write_compact(value).c_str());
  std::fflush(stdout);
  request.responder.resolve(nullptr);
  app.runtime().spawn([&app] {
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    (void)app.run_on_main_thread([&app] { app.exit(0); });
  });
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  namespace gtk = ostrel::shell::gtk;
  std::signal(SIGPIPE, SIG_IGN);
  const std::string query = argc > 1 ? argv[1] : "";
  ostrel::shell::Builder builder;
  ostrel::app_lib::assemble(builder, ostrel::build_variant::brand());
  builder.invoke_handler([](App &app, CommandRequest &request) {
    if (request.command == "bench_report") return report(app, request);
    if (request.command == "bench_async") {
      auto owned = std::make_shared<CommandRequest>(std::move(request));
      app.runtime().spawn([owned] {
        owned->responder.resolve(ostrel::shell::Json{{"platform", "linux"}, {"arch", "x64"}});
      });
      return true;
    }
    return ostrel::app_lib::invoke_handler(app, request);
  });
  auto config = ostrel::app_lib::shell_config(ostrel::app_lib::build_generated_config());
  for (auto &window : config.windows)
    if (window.label == "main") window.url = "bridge.html?" + query;
  auto backend = std::make_shared<gtk::GtkBackend>(gtk::GtkOptions{[](std::string_view path) {
    ostrel::shell::SchemeResponse response{404, {}, {}};
    if (path != "/bridge.html") return response;
    const std::string page = ostrel::bench::bridge::page_html();
    response.status = 200;
    response.headers = {{"Content-Type", "text/html"}};
    response.body.assign(page.begin(), page.end());
    return response;
  }});
  auto app = builder.build(std::move(config), backend);
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run(ostrel::app_lib::hooks::on_run_event);
}
