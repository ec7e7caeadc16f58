#include "workbench/sidecars/sidecar_processes.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "support/sys_error.hpp"
#include "support/utf8.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_start(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

}  // namespace

std::string canonical_path_string(const std::filesystem::path &path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  const std::string text = error ? path.string() : canonical.string();
  return support::lossy_utf8(text);
}

std::vector<std::uint32_t> processes_running(std::string_view ps_output, std::string_view needle) {
  std::vector<std::uint32_t> pids;
  while (!ps_output.empty()) {
    auto end = ps_output.find('\n');
    std::string_view line = ps_output.substr(0, end);
    ps_output.remove_prefix(end == std::string_view::npos ? ps_output.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_start(line);
    std::size_t pid_end = 0;
    while (pid_end < line.size() && !is_space(line[pid_end])) ++pid_end;
    std::string_view pid_text = line.substr(0, pid_end);
    if (!pid_text.empty() && pid_text.front() == '+') pid_text.remove_prefix(1);
    std::uint32_t pid = 0;
    auto [ptr, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    if (pid_text.empty() || ec != std::errc() || ptr != pid_text.data() + pid_text.size()) continue;
    std::string_view command = trim_start(line.substr(pid_end));
    if (command.size() < needle.size() || command.substr(0, needle.size()) != needle) continue;
    if (command.size() == needle.size() || is_space(command[needle.size()])) pids.push_back(pid);
  }
  return pids;
}

Result<std::string> run_capture(const std::filesystem::path &program,
                                std::vector<std::string> args) {
  platform::SpawnOptions options;
  options.program = program;
  options.args = std::move(args);
  options.stdout_mode = platform::Stdio::pipe;
  auto child = OSTREL_TRY(platform::spawn(options));
  auto out = child.take_stdout();
  std::string output;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = support::errno_text(errno);
      (void)child.wait();
      return fail(error);
    }
    break;
  }
  auto status = OSTREL_TRY(child.wait());
  if (!status.success()) return fail(fmt::format("{} exited with {}", program.filename().string(), status.text()));
  return output;
}

Result<std::vector<std::uint32_t>> list_processes(const std::filesystem::path &entrypoint) {
  const std::string needle = canonical_path_string(entrypoint);
  auto output = run_capture("/bin/ps", {"-axo", "pid=,command="});
  if (!output) return fail("failed to list processes for Workbench cleanup: " + output.error());
  return processes_running(support::lossy_utf8(*output), needle);
}

}  // namespace ostrel::workbench_sidecar_installer
