// ostrel-install-marker FILE
//
// Writes the install marker of this build (the application's identifier and
// version, from the compiled-in configuration) to FILE. The build puts one in
// its install tree, and every update package carries one beside the program.
// Exits 0 when written, 1 on failure, 2 on bad arguments.

#include <cstdio>

#include "app/config/app_config.hpp"
#include "support/fs/atomic_file.hpp"
#include "update/install_marker.hpp"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ostrel-install-marker FILE\n");
    return 2;
  }
  const auto generated = ostrel::app_config::build();
  const ostrel::desktop_updater::InstallMarker marker{generated.config.identity.identifier,
                                                      generated.config.identity.version};
  // Readable by everyone, as the rest of an installed program is.
  auto written = ostrel::support::write_atomic(
      argv[1], ostrel::desktop_updater::install_marker_text(marker), 0644);
  if (!written) {
    std::fprintf(stderr, "ostrel-install-marker: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
