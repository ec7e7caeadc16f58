#pragma once
// What the fuzz targets share: a property check that libFuzzer reports as a
// crash, and a scratch directory for the extractors.

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                 \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

namespace ostrel::fuzz {

inline std::string_view text_of(const std::uint8_t *data, std::size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}

// Under root, the extractors run as the user "nobody": an archive that got
// past their rules could then write only where anyone may, never over the
// machine's own files. scripts/fuzz hands that user the corpus and artifact
// folders it writes.
inline void drop_root() {
  if (::geteuid() != 0) return;
  const passwd *nobody = ::getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::setuid(0) == 0) {
    std::fprintf(stderr, "cannot drop root\n");
    std::abort();
  }
}

// One directory for the process, removed at exit. Archive bombs are the
// extractors' business, but a fuzzer must not fill the disk while it looks
// for one: files are capped (a bigger write fails with EFBIG).
class Scratch {
 public:
  static const std::filesystem::path &root() {
    static Scratch scratch;
    return scratch.path_;
  }

 private:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{kMaxFileBytes, kMaxFileBytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  static constexpr rlim_t kMaxFileBytes = 8u << 20;
  std::filesystem::path path_;
};

}  // namespace ostrel::fuzz
