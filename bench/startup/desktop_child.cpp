// The desktop program for the start-up benchmark: the product's own assembly
// on the desktop backend, linked as ostrel-desktop is, with a page-load hook
// that reports. Prints "loaded" once index.html has finished loading, "idle"
// five seconds later, and exits when its standard input ends.

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "app/lib_hooks.hpp"
#include "app/startup.hpp"
#include "desktop.hpp"

namespace {

constexpr auto kIdle = std::chrono::seconds(5);

void report(const char *what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}

}  // namespace

int main(int, char **argv) {
  return ostrel::shell::gtk::desktop_main(argv, [](ostrel::shell::gtk::DesktopAssembly &a) {
    ostrel::app_lib::assemble(a.builder, ostrel::build_variant::brand());
    a.on_run_event = ostrel::app_lib::hooks::on_run_event;
    a.builder.on_page_load([](ostrel::shell::App &app, const ostrel::shell::PageLoad &load) {
      static bool seen = false;
      if (seen || load.event != ostrel::shell::PageLoadEvent::Finished ||
          !load.url.ends_with("/index.html"))
        return;
      seen = true;
      report("loaded");
      app.runtime().spawn([](ostrel::shell::App &app) -> ostrel::shell::Task<void> {
        co_await ostrel::shell::sleep_for(kIdle);
        report("idle");
        auto until_eof = ostrel::shell::blocking([] {
          char byte;
          while (::read(0, &byte, 1) > 0) {
          }
        });
        co_await std::move(until_eof);
        (void)app.run_on_main_thread([&app] { app.exit(0); });
      }(app));
    });
    return ostrel::ok();
  });
}
