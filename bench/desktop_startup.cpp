// Start-up of the desktop program to the first finished load of index.html,
// against a minimal WebKitGTK program that loads the same page from a custom
// scheme, and the idle RSS of each host process. Runs on a private Xvfb with
// a private session bus; each iteration is a fresh process.
//
//   bench_desktop_startup [--benchmark_...]

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/config/asset_protocol.hpp"
#include "app/lib_hooks.hpp"
#include "app/startup.hpp"
#include "desktop.hpp"
#include "platform/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdle = std::chrono::seconds(2);

long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void report_loaded() {
  std::printf("loaded\n");
  std::fflush(stdout);
}

void report_rss() {
  std::printf("rss %ld\n", rss_kib());
  std::fflush(stdout);
}

// --- Child: the desktop program's own assembly, its page-load hook replaced by one that reports.
// ---
int desktop_child(char **argv) {
  return ostrel::shell::gtk::desktop_main(argv, [](ostrel::shell::gtk::DesktopAssembly &a) {
    ostrel::app_lib::assemble(a.builder, ostrel::build_variant::brand());
    a.on_run_event = ostrel::app_lib::hooks::on_run_event;
    a.builder.on_page_load([](ostrel::shell::App &app, const ostrel::shell::PageLoad &load) {
      static bool seen = false;
      if (seen || load.event != ostrel::shell::PageLoadEvent::Finished ||
          !load.url.ends_with("/index.html"))
        return;
      seen = true;
      report_loaded();
      app.runtime().spawn([&app] {
        ostrel::shell::Runtime::sleep(kIdle);
        (void)app.run_on_main_thread([&app] {
          report_rss();
          app.exit(0);
        });
      });
    });
    return ostrel::ok();
  });
}

// --- Child: the smallest WebKitGTK program serving the same page. ---
void serve_minimal(WebKitURISchemeRequest *request, gpointer) {
  static const ostrel::embedded_assets::AssetSource assets;
  std::string path = webkit_uri_scheme_request_get_path(request);
  auto bytes = assets.get(path.empty() || path == "/" ? "/index.html" : path);
  if (!bytes) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes *data = g_bytes_new(bytes->data(), bytes->size());
  GInputStream *stream = g_memory_input_stream_new_from_bytes(data);
  std::string type(ostrel::embedded_assets::mime_type(path));
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes->size()),
                                   type.c_str());
  g_object_unref(stream);
  g_bytes_unref(data);
}

int minimal_child() {
  gtk_init(nullptr, nullptr);
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "app", serve_minimal,
                                         nullptr, nullptr);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  GtkWidget *view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     report_loaded();
                     g_timeout_add_seconds(
                         static_cast<guint>(kIdle.count()),
                         +[](gpointer) -> gboolean {
                           report_rss();
                           gtk_main_quit();
                           return G_SOURCE_REMOVE;
                         },
                         nullptr);
                   }),
                   nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// --- Parent: a private display and bus, then one child per iteration. ---
std::optional<std::string> read_line(int fd, Clock::time_point deadline, std::string &buffer) {
  while (true) {
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[512];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

struct Session {
  std::optional<ostrel::platform::Child> xvfb, bus;
  std::filesystem::path dir;
  ostrel::platform::Environment env = ostrel::platform::Environment::inherited();
};
Session *g_session = nullptr;

bool start_session(Session &s) {
  char tmpl[] = "/tmp/ostrel-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  s.dir = tmpl;
  ostrel::platform::SpawnOptions x;
  x.program = "/usr/bin/Xvfb";
  x.args = {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
  x.stdout_mode = ostrel::platform::Stdio::pipe;
  x.kill_on_drop = true;
  auto xvfb = ostrel::platform::spawn(x);
  if (!xvfb) return false;
  auto out = xvfb->take_stdout();
  std::string buffer;
  auto display = read_line(out.get(), Clock::now() + std::chrono::seconds(20), buffer);
  s.xvfb.emplace(std::move(*xvfb));
  if (!display) return false;

  auto socket = s.dir / "bus";
  ostrel::platform::SpawnOptions b;
  b.program = "/usr/bin/dbus-daemon";
  b.args = {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()};
  b.kill_on_drop = true;
  auto bus = ostrel::platform::spawn(b);
  if (!bus) return false;
  s.bus.emplace(std::move(*bus));
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  s.env.remove("WAYLAND_DISPLAY")
      .set("DISPLAY", ":" + *display)
      .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string())
      .set("GDK_BACKEND", "x11")
      .set("NO_AT_BRIDGE", "1")
      .set("HOME", (s.dir / "home").string());
  return true;
}

void run_child(benchmark::State &state, const char *mode) {
  double rss_total = 0;
  for (auto _ : state) {
    ostrel::platform::SpawnOptions o;
    o.program = std::filesystem::read_symlink("/proc/self/exe");
    o.args = {mode};
    o.environment = g_session->env;
    o.group = ostrel::platform::ProcessGroup::new_group;
    o.stdout_mode = ostrel::platform::Stdio::pipe;
    o.kill_on_drop = true;
    const auto started = Clock::now();
    auto child = ostrel::platform::spawn(o);
    if (!child) {
      state.SkipWithError("cannot start the child");
      return;
    }
    auto out = child->take_stdout();
    std::string buffer;
    // The program's own log lines share standard output; look for the reports.
    auto next_report = [&](std::string_view prefix, Clock::time_point deadline) {
      while (auto line = read_line(out.get(), deadline, buffer))
        if (line->rfind(prefix, 0) == 0) return line;
      return std::optional<std::string>();
    };
    auto loaded = next_report("loaded", started + std::chrono::seconds(60));
    const auto elapsed = Clock::now() - started;
    auto rss = next_report("rss ", Clock::now() + std::chrono::seconds(30));
    if (!loaded || !rss) {
      (void)child->signal_group(SIGKILL);
      state.SkipWithError("the child did not report its load");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    rss_total += std::stod(rss->substr(4));
    (void)child->wait_for(std::chrono::seconds(10));
    (void)child->signal_group(SIGKILL);  // its web processes, if any are left
  }
  state.counters["idle_rss_MiB"] =
      benchmark::Counter(rss_total / 1024.0 / static_cast<double>(state.iterations()));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::string(argv[1]) == "--child=desktop") return desktop_child(argv);
  if (argc >= 2 && std::string(argv[1]) == "--child=minimal") return minimal_child();

  Session session;
  if (!start_session(session)) {
    std::fprintf(stderr, "bench_desktop_startup: cannot start Xvfb and a session bus\n");
    return 1;
  }
  g_session = &session;
  benchmark::RegisterBenchmark("startup_to_index_loaded/ostrel-desktop",
                               [](benchmark::State &s) { run_child(s, "--child=desktop"); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("startup_to_index_loaded/minimal-webkitgtk",
                               [](benchmark::State &s) { run_child(s, "--child=minimal"); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  session.bus.reset();
  session.xvfb.reset();
  std::error_code ec;
  std::filesystem::remove_all(session.dir, ec);
  return 0;
}
