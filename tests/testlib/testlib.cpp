#include "testlib/testlib.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "support/dir_walker.hpp"
#include "support/remove_tree.hpp"

namespace ostrel::testlib {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Tests may leave read-only folders behind; make them writable first. Both
  // passes hold a bounded number of descriptors, so a tree deeper than the
  // descriptor limit goes too.
  (void)support::walk_directory(path_, {}, [&](const support::WalkEntry &entry) {
    std::error_code ec;
    if (entry.type == support::EntryType::directory)
      std::filesystem::permissions(path_ / entry.relative_path, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    return support::WalkAction::proceed;
  });
  (void)support::remove_tree(path_);
}

std::filesystem::path build_dir() { return OSTREL_BUILD_DIR; }
std::filesystem::path source_dir() { return OSTREL_SOURCE_DIR; }

std::string read_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << content;
}

std::vector<std::string> names_in(const std::filesystem::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::filesystem::path &path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << "lstat " << path << ": " << std::strerror(errno);
    return static_cast<mode_t>(-1);
  }
  return info.st_mode & 07777;
}

}  // namespace ostrel::testlib
