// The update package extractor on any archive.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "extract_check.hpp"
#include "update/update_package.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ostrel::fuzz::drop_root();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto bytes = ostrel::fuzz::text_of(data, size);
  ostrel::fuzz::check_extraction(bytes, [](std::string_view zip, const std::filesystem::path &into) {
    // The extractor reads the package from an open file, as the install does.
    const int fd = ::memfd_create("package", MFD_CLOEXEC);
    if (fd < 0) return ostrel::Status(ostrel::fail("memfd_create failed"));
    if (::write(fd, zip.data(), zip.size()) != static_cast<ssize_t>(zip.size())) {
      ::close(fd);
      return ostrel::Status(ostrel::fail("write failed"));
    }
    auto status = ostrel::desktop_updater::extract_package(fd, into);
    ::close(fd);
    return status;
  });
  return 0;
}
