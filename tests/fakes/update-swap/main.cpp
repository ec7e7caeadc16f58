// Test helper: the self-update's install steps in a program of their own, so
// a test can copy it into an install tree, stop it in the middle of a swap
// and start it again.
//   install PACKAGE IDENTIFIER [--renames] [--stop-at STEP]
//       installs the zip over the tree this program runs from; with --stop-at
//       it prints "stopped at STEP" there and waits to be killed
//   start IDENTIFIER
//       what a start does once its setup is done, then prints "started " and
//       the VERSION file of the tree it now runs from
//   load-cache DIR
//       loads the update cache DIR for the identity in its manifest and
//       prints "verified SIZE peak KIB", KIB being its own peak resident
//       memory (VmHWM: this program's alone, unlike the rusage of a child,
//       which also counts the memory of the process that spawned it)

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/unique_fd.hpp"
#include "update/desktop_update_cache.hpp"
#include "update/install_swap.hpp"
#include "update/update_package.hpp"

namespace {
namespace fs = std::filesystem;
namespace du = ostrel::desktop_updater;

std::string read_text(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int install(int argc, char **argv) {
  if (argc < 4) return 2;
  du::SwapOptions options;
  std::string stop_at;
  for (int i = 4; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--renames") options.exchange = false;
    if (a == "--stop-at" && i + 1 < argc) stop_at = argv[++i];
  }
  options.at_step = [&stop_at](std::string_view step) {
    if (step != stop_at) return;
    std::printf("stopped at %s\n", stop_at.c_str());
    std::fflush(stdout);
    for (;;) ::pause();
  };
  ostrel::support::UniqueFd package(::open(argv[2], O_RDONLY | O_CLOEXEC));
  auto layout = du::running_install_layout();
  if (!package || !layout) return 1;
  auto installed = du::install_package_tree(package.get(), *layout, argv[3], options);
  std::printf("%s\n", installed ? "installed" : installed.error().c_str());
  return installed ? 0 : 1;
}

int start(int argc, char **argv) {
  if (argc < 3) return 2;
  (void)du::settle_install_at_start(fs::read_symlink("/proc/self/exe"), argv[2],
                                    [](std::function<void()> job) { job(); });
  std::printf("started %s\n",
              read_text(fs::read_symlink("/proc/self/exe").parent_path() / "VERSION").c_str());
  return 0;
}

int load_cache(int argc, char **argv) {
  if (argc < 3) return 2;
  auto identity = ostrel::desktop_update_cache::ArtifactIdentity::from_json(
      read_text(fs::path(argv[2]) / "manifest.json"));
  if (!identity) return 1;
  auto loaded = ostrel::desktop_update_cache::UpdateCache(argv[2]).load(*identity);
  if (!loaded || !loaded->has_value()) {
    std::printf("%s\n", loaded ? "nothing" : loaded.error().c_str());
    return 1;
  }
  std::istringstream status(read_text("/proc/self/status"));
  long peak = -1;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
  std::printf("verified %llu peak %ld\n", static_cast<unsigned long long>((*loaded)->size), peak);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "install") return install(argc, argv);
  if (mode == "start") return start(argc, argv);
  if (mode == "load-cache") return load_cache(argc, argv);
  std::fprintf(stderr, "usage: fake-update-swap install|start|load-cache ...\n");
  return 2;
}
