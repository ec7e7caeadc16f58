#pragma once
// Shared by the file command tests: a temporary tree, sized and special
// files, and the headless backend's scripted panels and launches.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/headless/headless_backend.hpp"
#include "testlib/testlib.hpp"

namespace ostrel::files_test {

namespace fs = std::filesystem;
using shell::Json;

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// A file of `size` bytes without writing them (a sparse file reads as zeros).
inline void make_sized(const fs::path &path, std::uint64_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    throw std::runtime_error("cannot size " + path.string());
  ::close(fd);
}

inline void make_fifo(const fs::path &path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
}

inline std::string text_of(const shell::Bytes &bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// What a save left in a directory, temporaries too.
using testlib::names_in;

// A temporary directory and scripted panels.
class FilesTest : public ::testing::Test {
 protected:
  const fs::path &root() const { return dir_.path(); }
  fs::path write(const std::string &relative, const std::string &content) {
    fs::path path = dir_.path() / relative;
    fs::create_directories(path.parent_path());
    testlib::write_file(path, content);
    return path;
  }
  fs::path mkdir(const std::string &relative) {
    fs::path path = dir_.path() / relative;
    fs::create_directories(path);
    return path;
  }

  shell::Dialogs &dialogs() { return backend_->dialogs(); }
  shell::Launcher &launcher() { return backend_->launcher(); }
  void answer_paths(const std::vector<fs::path> &paths) {
    Json list = Json::array();
    for (const auto &p : paths) list.push_back(p.string());
    backend_->queue_dialog_answers({Json{{"paths", list}}});
  }
  void answer_cancel() { backend_->queue_dialog_answers({Json{{"cancel", true}}}); }
  void answer_error(const std::string &text) {
    backend_->queue_dialog_answers({Json{{"error", text}}});
  }
  std::vector<Json> dialog_requests() const { return backend_->dialog_requests(); }
  void launch_answers(std::vector<Json> answers) {
    backend_->queue_launch_answers(std::move(answers));
  }
  std::vector<Json> launch_requests() const { return backend_->launch_requests(); }

 private:
  testlib::TempDir dir_;
  std::shared_ptr<shell::headless::HeadlessBackend> backend_ =
      std::make_shared<shell::headless::HeadlessBackend>();
};

}  // namespace ostrel::files_test
