// The update package extractor on any archive.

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
    return ostrel::desktop_updater::extract_package(zip, into);
  });
  return 0;
}
