// Peak memory of save_drive_file with a file of 1, 12 and 100 MiB sent as a
// JSON array of byte values, against the size of the request body; the goal
// is at most twice the body. Two paths, each case in a process of its own:
//
// - desktop: the desktop backend's reading of a large body (two readings of
//   the body, as WebKit's copy gives them: its size counted first, then its
//   payload parsed as it is read) and the application's dispatcher and
//   command, on the headless backend in-process; the body stands for the web
//   view's copy and counts in the peak;
// - harness: ostrel-harness, the request line sent over its socket.
//
// The peak is the process's highest resident size above its idle size
// before the body came.
//
//   bench_desktop_save_drive_memory

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "app/dispatch/dispatcher.hpp"
#include "platform/process.hpp"
#include "shell/app.hpp"
#include "shell/gtk/scheme_io.hpp"
#include "shell/headless/headless_backend.hpp"
#include "testlib/harness_client.hpp"
#include "testlib/testlib.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::shell::Json;

constexpr std::size_t kMiB = 1u << 20;
constexpr std::size_t kSizes[] = {1, 12, 100};
// ostrel-harness takes request lines up to this size.
constexpr std::size_t kHarnessLine = 64 * kMiB;

long status_kib(pid_t pid, const char *key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

void reset_peak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
}

// A file's bytes, as random as a compressed file's.
std::string file_bytes(std::size_t size) {
  std::mt19937_64 gen(size);
  std::string out(size, '\0');
  for (auto &c : out) c = static_cast<char>(gen());
  return out;
}

std::string body_of(const std::string &file) {
  std::string body = R"({"suggestedName":"file.bin","bytes":[)";
  body.reserve(file.size() * 4 + 64);
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (i) body += ',';
    body += std::to_string(static_cast<unsigned char>(file[i]));
  }
  return body + "]}";
}

struct Figure {
  double body_mib = 0;
  double peak_mib = 0;
};

// --- desktop: runs in a child process of its own. ---
int desktop_child(std::size_t mib, const fs::path &dir) {
  auto backend = std::make_shared<ostrel::shell::headless::HeadlessBackend>();
  ostrel::shell::Builder builder;
  builder.invoke_handler(ostrel::app_lib::invoke_handler).compact_byte_arrays();
  ostrel::shell::AppConfig config;
  config.identifier = "com.ostrel.bench";
  ostrel::shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  config.windows.push_back(main);
  auto built = builder.build(std::move(config), backend);
  if (!built) return std::fprintf(stderr, "%s\n", built.error().c_str()), 1;
  auto &app = **built;
  std::thread loop([&] { app.run({}); });

  auto save = [&](const std::string &body, const fs::path &target) -> std::string {
    backend->queue_dialog_answers({Json{{"paths", {target.string()}}}});
    // The web view's copy of the body, read twice as the reader thread does.
    ostrel::shell::gtk::BodyStream stream(
        g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr));
    ostrel::shell::gtk::BodyStream measure(
        g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr));
    const auto command = std::string("save_drive_file");
    std::atomic<bool> stopping{false};
    (void)stream.read_ahead(ostrel::shell::ipc::kInlineBodyBytes);
    auto payload = ostrel::shell::gtk::read_body(stream, &measure,
                                                       ostrel::shell::ipc::BodyKind::json,
                                                       app.payload_options(command),
                                                       ostrel::shell::ipc::kMaxBodyBytes, stopping);
    if (!payload) return payload.error();
    auto request = std::make_shared<ostrel::shell::CommandRequest>();
    request->command = command;
    request->payload = std::move(*payload);
    request->webview_label = "main";
    std::promise<ostrel::shell::Answer> answered;
    request->responder =
        ostrel::shell::Responder([&](ostrel::shell::Answer a) { answered.set_value(std::move(a)); });
    backend->run_on_main([&app, request] { app.handle_invoke(std::move(*request)); });
    auto answer = answered.get_future().get();
    return answer.is_error() ? std::get<ostrel::shell::Answer::Error>(answer.content).value.dump()
                             : std::string();
  };
  // Warm: the pools and the allocator have done a save once.
  if (auto error = save(body_of("warm"), dir / "warm.bin"); !error.empty())
    return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  const long idle = status_kib(::getpid(), "VmRSS:");
  std::string body = body_of(file_bytes(mib * kMiB));
  reset_peak(::getpid());
  const auto error = save(body, dir / "file.bin");
  const long peak = status_kib(::getpid(), "VmHWM:");
  if (!error.empty()) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  if (fs::file_size(dir / "file.bin") != mib * kMiB) return std::fprintf(stderr, "short file\n"), 1;
  std::printf("%zu %ld\n", body.size(), peak - idle);
  backend->run_on_main([&app] { app.exit(0); });
  loop.join();
  return 0;
}

std::optional<Figure> desktop(std::size_t mib, const fs::path &dir) {
  ostrel::platform::SpawnOptions o;
  o.program = fs::read_symlink("/proc/self/exe");
  o.args = {"--desktop-child", std::to_string(mib), dir.string()};
  o.stdout_mode = ostrel::platform::Stdio::pipe;
  o.stderr_mode = ostrel::platform::Stdio::inherit;
  o.kill_on_drop = true;
  auto child = ostrel::platform::spawn(o);
  if (!child) return std::nullopt;
  auto out = child->take_stdout();
  std::string text;
  char chunk[256];
  for (ssize_t n; (n = ::read(out.get(), chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  auto status = child->wait();
  std::size_t body = 0;
  long peak_kib = 0;
  if (!status || std::sscanf(text.c_str(), "%zu %ld", &body, &peak_kib) != 2) return std::nullopt;
  return Figure{static_cast<double>(body) / kMiB, static_cast<double>(peak_kib) / 1024};
}

// --- harness ---
std::optional<Figure> harness(std::size_t mib, const fs::path &dir, std::string &note) {
  const std::string file = file_bytes(mib * kMiB);
  Json bytes = Json::array();
  for (unsigned char c : file) bytes.push_back(c);
  Json request{{"op", "invoke"},
               {"command", "save_drive_file"},
               {"args", {{"suggestedName", "file.bin"}, {"bytes", std::move(bytes)}}}};
  const std::size_t line = request.dump().size() + 16;
  if (line > kHarnessLine) {
    note = "over the harness's 64 MiB request line";
    return Figure{static_cast<double>(line) / kMiB, 0};
  }
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  fs::create_directories(dir / "home");
  ostrel::testlib::HarnessClient client{{}};
  const fs::path target = dir / ("harness-" + std::to_string(mib) + ".bin");
  client.call({{"op", "dialog"}, {"answers", {{{"paths", {target.string()}}}}}});
  const long idle = status_kib(client.pid(), "VmRSS:");
  reset_peak(client.pid());
  auto answer = ostrel::testlib::HarnessClient::to_invoked(
      client.wait(client.send(std::move(request)), std::chrono::minutes(5)));
  const long peak = status_kib(client.pid(), "VmHWM:");
  client.shutdown();
  if (!answer.ok || ostrel::testlib::read_file(target).size() != file.size()) {
    note = "the save failed: " + answer.error.value_or(answer.protocol_error.value_or("?"));
    return std::nullopt;
  }
  return Figure{static_cast<double>(line) / kMiB, static_cast<double>(peak - idle) / 1024};
}

void print(const char *path, std::size_t mib, const std::optional<Figure> &f,
           const std::string &note) {
  if (f && f->peak_mib > 0) {
    std::printf("%-8s %5zu MiB %9.1f MiB %9.1f MiB %8.2fx\n", path, mib, f->body_mib, f->peak_mib,
                f->peak_mib / f->body_mib);
  } else if (f) {
    std::printf("%-8s %5zu MiB %9.1f MiB   (%s)\n", path, mib, f->body_mib, note.c_str());
  } else {
    std::printf("%-8s %5zu MiB   (%s)\n", path, mib, note.empty() ? "failed" : note.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::string(argv[1]) == "--desktop-child")
    return desktop_child(std::stoul(argv[2]), argv[3]);
  ostrel::testlib::TempDir dir;
  std::printf("save_drive_file: peak memory above the idle process, against the request body "
              "(goal: at most 2x)\n");
  std::printf("%-8s %9s %13s %13s %9s\n", "path", "file", "body", "peak", "peak/body");
  for (std::size_t mib : kSizes) {
    const fs::path case_dir = dir / ("desktop-" + std::to_string(mib));
    fs::create_directories(case_dir);
    print("desktop", mib, desktop(mib, case_dir), "");
    fs::remove_all(case_dir);
  }
  for (std::size_t mib : kSizes) {
    const fs::path case_dir = dir / ("harness-" + std::to_string(mib));
    fs::create_directories(case_dir);
    std::string note;
    auto figure = harness(mib, case_dir, note);
    print("harness", mib, figure, note);
    fs::remove_all(case_dir);
  }
  return 0;
}
