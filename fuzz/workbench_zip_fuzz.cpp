// The Workbench package extractor on any archive.

#include <cstdint>

#include "extract_check.hpp"
#include "workbench/staging.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  ostrel::fuzz::drop_root();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const auto bytes = ostrel::fuzz::text_of(data, size);
  ostrel::fuzz::check_extraction(bytes, [](std::string_view zip, const std::filesystem::path &into) {
    return ostrel::workbench_sidecar_installer::extract_zip_to(zip, into);
  });
  return 0;
}
