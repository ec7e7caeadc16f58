#pragma once
// The properties both archive extractors share: an archive with an entry
// that is absolute, climbs with "..", holds a backslash or is a link is
// refused; after any archive the target holds only directories and regular
// files without set-id bits; and nothing appears beside the target. Both read
// the archive from an open file, as the product does, and the entry count
// they take from its end records is never below what libzip reads.

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <zip.h>

#include "fuzz_check.hpp"
#include "support/unique_fd.hpp"
#include "support/zip_entry_bound.hpp"

namespace ostrel::fuzz {

// Archives of more entries than this are skipped: with the file cap of the
// scratch directory it bounds what one input can write.
inline constexpr zip_int64_t kMaxFuzzEntries = 64;

struct ArchiveFacts {
  std::optional<zip_int64_t> entries;  // none when libzip does not open it
  bool small = true;
  bool unsafe_entry = false;
};

inline bool unsafe_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return true;
  for (std::size_t start = 0; start <= name.size();) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// What libzip itself reads from the archive, independently of the extractor.
inline ArchiveFacts archive_facts(std::string_view bytes) {
  ArchiveFacts facts;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t *source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  if (archive == nullptr) {
    if (source) zip_source_free(source);
    return facts;  // the extractor's own refusal is worth running
  }
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  facts.entries = count;
  facts.small = count <= kMaxFuzzEntries;
  for (zip_int64_t i = 0; facts.small && i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    if (const char *name = zip_get_name(archive, index, ZIP_FL_ENC_RAW); name && unsafe_name(name))
      facts.unsafe_entry = true;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
      facts.unsafe_entry = true;
  }
  zip_discard(archive);
  return facts;
}

// The bytes in a file of their own, read from its end as the install leaves
// its spooled download.
inline support::UniqueFd file_of(std::string_view bytes) {
  support::UniqueFd fd(::memfd_create("package", MFD_CLOEXEC));
  FUZZ_CHECK(fd);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

// `extract` (descriptor, target) unpacks the archive open at the descriptor.
template <class Extract>
void check_extraction(std::string_view bytes, Extract &&extract) {
  const ArchiveFacts facts = archive_facts(bytes);
  const support::UniqueFd file = file_of(bytes);
  if (facts.entries) {
    const auto bound = support::zip_entry_bound(file.get(), kMaxFuzzEntries);
    if (bound) FUZZ_CHECK(*bound >= std::min<std::uint64_t>(*facts.entries, kMaxFuzzEntries + 1));
  }
  if (!facts.small) return;
  // A few levels down, so a name that climbs out lands where it is seen.
  const std::filesystem::path &scratch = Scratch::root();
  const std::filesystem::path target = scratch / "a" / "b" / "target";
  std::error_code ec;
  std::filesystem::remove_all(target, ec);
  std::filesystem::create_directories(target, ec);
  FUZZ_CHECK(!ec);

  const bool extracted = extract(file.get(), target).ok();
  if (facts.unsafe_entry) FUZZ_CHECK(!extracted);

  for (auto level = target; level != scratch; level = level.parent_path()) {
    for (const auto &entry : std::filesystem::directory_iterator(level.parent_path()))
      FUZZ_CHECK(entry.path() == level);
  }
  for (auto it = std::filesystem::recursive_directory_iterator(target);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    struct stat info {};
    FUZZ_CHECK(::lstat(it->path().c_str(), &info) == 0);
    FUZZ_CHECK(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
    FUZZ_CHECK((info.st_mode & (S_ISUID | S_ISGID)) == 0);
  }
  std::filesystem::remove_all(target, ec);
}

}  // namespace ostrel::fuzz
