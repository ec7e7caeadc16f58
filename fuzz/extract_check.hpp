#pragma once
// The property both archive extractors share: after any archive, the target
// holds only directories and regular files, and nothing appeared beside it.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <zip.h>

#include "fuzz_check.hpp"

namespace ostrel::fuzz {

// Archives of more entries than this are skipped: with the file cap of the
// scratch directory it bounds what one input can write.
inline constexpr zip_int64_t kMaxFuzzEntries = 64;

inline bool small_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (archive == nullptr) {
    if (source) zip_source_free(source);
    return true;  // the extractor's own refusal is worth running
  }
  bool small = zip_get_num_entries(archive, 0) <= kMaxFuzzEntries;
  zip_discard(archive);
  return small;
}

template <class Extract>
void check_extraction(std::string_view bytes, Extract &&extract) {
  // A few levels down, so a name that climbs out lands where it is seen.
  const std::filesystem::path &scratch = Scratch::root();
  const std::filesystem::path target = scratch / "a" / "b" / "target";
  std::error_code ec;
  std::filesystem::remove_all(target, ec);
  std::filesystem::create_directories(target, ec);
  FUZZ_CHECK(!ec);

  (void)extract(bytes, target);

  for (auto level = target; level != scratch; level = level.parent_path()) {
    for (const auto &entry : std::filesystem::directory_iterator(level.parent_path()))
      FUZZ_CHECK(entry.path() == level);
  }
  for (auto it = std::filesystem::recursive_directory_iterator(target);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat info {};
    FUZZ_CHECK(::lstat(it->path().c_str(), &info) == 0);
    FUZZ_CHECK(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
    // Writable by the owner only as the extractor chose, never set-id.
    FUZZ_CHECK((info.st_mode & (S_ISUID | S_ISGID)) == 0);
  }
  std::filesystem::remove_all(target, ec);
}

}  // namespace ostrel::fuzz
