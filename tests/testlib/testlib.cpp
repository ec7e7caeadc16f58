/*
 * Gives tests their temporary folders, file access, loopback sockets and process checks. Most
 * helpers throw when the system refuses, while mode_of() records a test failure and
 * wait_for_exec() answers false. TempDir and RefusedPort release what they hold in their
 * destructors; a socket from bind_loopback() is the caller's to close.
 */
#include "testlib/testlib.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/dir_walker.hpp"
#include "support/remove_tree.hpp"

namespace ostrel::testlib {

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's in place, hence a writable string that afterwards
  // holds the real path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Tests may leave read-only folders behind; make them writable first. Both
  // passes hold a bounded number of descriptors, so a tree deeper than the
  // descriptor limit goes too.
  (void)support::walk_directory(path_, {}, [&](const support::WalkEntry &entry) {
    // Errors are collected here and dropped, so that the destructor does not throw over a folder
    // whose mode cannot be changed.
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
  // directory_iterator promises no order, so sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The port is left at zero, which makes the kernel pick a free one; getsockname then reads it
// back. The condition stops at the first call that fails, so errno still belongs to that call.
LoopbackSocket bind_loopback(std::optional<int> backlog) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      (backlog && ::listen(fd, *backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    // Taken before close(), which may change errno.
    const std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot bind a loopback port: " + why);
  }
  return {fd, ntohs(addr.sin_port)};
}

RefusedPort::RefusedPort() {
  const LoopbackSocket bound = bind_loopback(std::nullopt);
  fd_ = bound.fd;
  port_ = bound.port;
}

RefusedPort::~RefusedPort() { ::close(fd_); }

bool wait_for_exec(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto cmdline = std::filesystem::path("/proc") / std::to_string(pid) / "cmdline";
  for (;;) {
    std::ifstream in(cmdline, std::ios::binary);
    // The file is opened anew on each round. No /proc entry means that the process is gone,
    // whereas an empty one means exec has not finished, and the loop tries again.
    if (!in) return false;
    if (in.get() != std::char_traits<char>::eof()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

mode_t mode_of(const std::filesystem::path &path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << "lstat " << path << ": " << std::strerror(errno);
    // All bits are set, including some above 07777, so this cannot equal a mode returned below.
    return static_cast<mode_t>(-1);
  }
  // Drops the file type bits: a regular file's 0100644 becomes 0644.
  return info.st_mode & 07777;
}

}  // namespace ostrel::testlib
