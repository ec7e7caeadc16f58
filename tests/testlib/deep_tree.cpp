/*
 * Builds and removes very deep directory chains, lowers the descriptor limit and counts open
 * descriptors, so that a test can walk a tree with fewer descriptors than levels. Both classes
 * undo their work in the destructor.
 */
#include "testlib/deep_tree.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <stdexcept>
#include <system_error>

namespace ostrel::testlib {

namespace fs = std::filesystem;

DeepChain::DeepChain(fs::path top, int levels) : top_(std::move(top)), levels_(levels) {
  // Paths stay below PATH_MAX so every level can be named from the top.
  if (at(levels).string().size() + 16 >= PATH_MAX)
    throw std::runtime_error("the chain under " + top_.string() + " would be too deep to name");
  // Goes downwards because create_directory makes one level and needs its parent to exist.
  for (int level = 1; level <= levels; ++level) fs::create_directory(at(level));
}

DeepChain::~DeepChain() {
  for (int level = levels_; level >= 0; --level) {
    // The error_code overloads keep a failed removal from throwing out of the destructor.
    std::error_code ec;
    // What the test put beside each level; the level below is gone already.
    for (const auto &entry : fs::directory_iterator(at(level), ec)) fs::remove_all(entry.path(), ec);
    // Level 0 is emptied but kept, as the constructor did not create it.
    if (level > 0) fs::remove(at(level), ec);
  }
}

std::string DeepChain::relative(int level) {
  std::string out;
  for (int i = 0; i < level; ++i) out += i == 0 ? "d" : "/d";
  return out;
}

fs::path DeepChain::at(int level) const { return level == 0 ? top_ : top_ / relative(level); }

DescriptorLimit::DescriptorLimit(rlim_t soft) {
  if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit");
  rlimit lowered = saved_;
  // The hard limit stays as it was, so the destructor may raise the soft one again without
  // privileges.
  lowered.rlim_cur = soft;
  if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) throw std::runtime_error("setrlimit");
}

DescriptorLimit::~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

int open_descriptors() {
  int count = 0;
  DIR *dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent *entry = ::readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(dir);
  return count - 1;  // the listing's own
}

}  // namespace ostrel::testlib
