// The Workbench package extractor on any archive, read from a file as the
// install reads its spooled download.

#include <cstdint>

#include "extract_check.hpp"
#include "workbench/packages/staging.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ostrel::fuzz::drop_root();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  ostrel::fuzz::check_extraction(ostrel::fuzz::text_of(data, size), [](int fd, const std::filesystem::path &into) {
    return ostrel::workbench_sidecar_installer::extract_zip_file_to(fd, into);
  });
  return 0;
}
