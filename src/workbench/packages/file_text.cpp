#include "workbench/packages/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/fs/private_files.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::workbench_sidecar_installer {

Result<std::string> read_file_text(const std::filesystem::path &path) {
  // A FIFO in place of a state file must neither hang us nor read as empty.
  auto file = OSTREL_TRY(support::open_own_file(path, O_RDONLY));
  const support::UniqueFd fd = std::move(file.fd);
  std::string out;
  char buffer[65536];
  for (;;) {
    auto n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(support::errno_text(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace ostrel::workbench_sidecar_installer
