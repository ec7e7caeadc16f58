// Test helper: reinstalls Workbench "notes" version 1.0.0 under ROOT with the
// install pipeline's own file steps, over and over, until it is killed.
//   fake-package-swapper ROOT
// Each copy holds the files "a" and "b", both the copy's sequence number, and
// a payload whose size varies, so a kill can land at any step. Writes
// "ready\n" to standard output once the first copy is installed.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "workbench/set_aside.hpp"
#include "workbench/staging.hpp"

namespace wb = ostrel::workbench_sidecar_installer;

namespace {

bool write(const std::filesystem::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fake-package-swapper ROOT\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (unsigned long seq = 0;; ++seq) {
    wb::restore_set_aside_packages(root);
    auto staging = wb::prepare_staging_dir(root, "notes", "1.0.0");
    if (!staging) {
      std::fprintf(stderr, "%s\n", staging.error().c_str());
      return 1;
    }
    const auto text = std::to_string(seq);
    if (!write(*staging / "a", text) || !write(*staging / "payload", std::string((seq * 7919) % 65536, 'p')) ||
        !write(*staging / "b", text))
      return 1;
    auto copy = wb::set_aside_installed(root, "notes", "1.0.0");
    if (!copy) {
      std::fprintf(stderr, "%s\n", copy.error().c_str());
      return 1;
    }
    wb::SetAsidePackage previous(root, "notes", "1.0.0", std::move(*copy));
    auto installed = wb::install_staging_dir(root, "notes", "1.0.0", *staging);
    if (!installed) {
      std::fprintf(stderr, "%s\n", installed.error().c_str());
      return 1;
    }
    previous.commit();
    if (seq == 0 && ::write(1, "ready\n", 6) != 6) return 1;
  }
}
