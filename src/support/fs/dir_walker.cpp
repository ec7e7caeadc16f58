#include "support/fs/dir_walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "support/fs/dir_levels.hpp"
#include "support/sys_error.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::support {
namespace {

struct DirCloser {
  void operator()(DIR *dir) const { ::closedir(dir); }
};

// A name from a directory listing and the type the listing gives (DT_*).
struct Listed {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// One directory of the current path. While it is open its descriptor
// anchors the openat/fstatat of its entries; a closed one has the rest of
// its listing in `names` and is reopened when the walk comes back to it.
struct Frame {
  std::unique_ptr<DIR, DirCloser> dir;  // owns the descriptor it was listed from
  UniqueFd reopened;                    // the descriptor of a reopened one
  std::string relative_path;
  std::string name;  // empty for the root
  int depth = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<Listed> names;  // read up front, or the rest read before closing
  size_t next = 0;
  bool done = false;       // the listing has been read to its end
  int read_error = 0;      // a failed listing read ahead, reported after its names

  bool is_open() const { return dir || reopened; }
  int fd() const { return dir ? ::dirfd(dir.get()) : reopened.get(); }
};

std::string join(const std::string &base, const std::string &name) {
  return base.empty() ? name : base + "/" + name;
}

class Walker {
 public:
  Walker(std::filesystem::path root, const WalkOptions &options, const WalkVisitor &visit)
      : root_(std::move(root)), options_(options), visit_(visit) {}

  Status run() {
    UniqueFd fd(::open(root_.c_str(), kDirOpenFlags));
    if (!fd) return fail(sys_error("failed to open directory " + root_.string(), errno));
    WalkEntry entry;
    entry.name = root_.filename().string();
    if (::fstat(fd.get(), &entry.info) != 0)
      return fail(sys_error("failed to inspect " + root_.string(), errno));
    entry.type = EntryType::directory;
    root_dev_ = entry.info.st_dev;
    if (options_.min_depth <= 0) {
      WalkAction action = visit_(entry);
      if (action != WalkAction::proceed) return ok();
    }
    if (options_.max_depth && *options_.max_depth <= 0) return ok();
    if (!push(std::move(fd), "", "", 0, entry.info)) return ok();

    while (!stack_.empty()) {
      auto name = next_name(stack_.back());
      if (stopped_) return ok();
      if (!name) {
        pop();
        if (stopped_) return ok();
        continue;
      }
      visit_child(*name);
      if (stopped_) return ok();
    }
    return ok();
  }

 private:
  std::string full(const std::string &relative) const {
    return relative.empty() ? root_.string() : (root_ / relative).string();
  }

  // Reports an error item; false when the visitor stopped the walk.
  bool report_error(const std::string &relative, int depth, const char *what, int error_number) {
    return report(relative, depth, error_number,
                  sys_error(std::string(what) + " " + full(relative), error_number));
  }

  bool report(const std::string &relative, int depth, int error_number, std::string message) {
    WalkEntry entry;
    entry.relative_path = relative;
    auto slash = relative.rfind('/');
    entry.name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    entry.depth = depth;
    entry.error_number = error_number;
    entry.error = std::move(message);
    if (visit_(entry) == WalkAction::stop) stopped_ = true;
    return !stopped_;
  }

  // Takes ownership of `fd`, the directory described by `info`; false when
  // the walk has to end.
  bool push(UniqueFd fd, std::string relative, std::string name, int depth, const struct stat &info) {
    Frame frame;
    frame.relative_path = std::move(relative);
    frame.name = std::move(name);
    frame.depth = depth;
    frame.dev = info.st_dev;
    frame.ino = info.st_ino;
    frame.dir.reset(::fdopendir(fd.get()));
    if (!frame.dir) {
      int error = errno;
      return report_error(frame.relative_path, depth, "failed to read directory", error);
    }
    fd.release();
    if (reads_up_front()) {
      while (auto listed = read_name(frame, true)) frame.names.push_back(std::move(*listed));
      if (stopped_) return false;
      if (options_.sorted)
        std::sort(frame.names.begin(), frame.names.end(),
                  [](const Listed &a, const Listed &b) { return a.name < b.name; });
      if (options_.reversed) std::reverse(frame.names.begin(), frame.names.end());
    }
    stack_.push_back(std::move(frame));
    // The open directories are the deepest ones of the path; past the bound
    // the shallowest of them is closed.
    if (stack_.size() - first_open_ > max_open()) close_frame(stack_[first_open_++]);
    return true;
  }

  std::size_t max_open() const { return std::max<std::size_t>(options_.max_open_directories, 1); }

  // Reads the rest of the listing ahead and closes the descriptor.
  void close_frame(Frame &frame) {
    if (frame.dir && !frame.done) {
      std::vector<Listed> rest(std::make_move_iterator(frame.names.begin() + static_cast<std::ptrdiff_t>(frame.next)),
                               std::make_move_iterator(frame.names.end()));
      while (auto listed = read_name(frame, false)) rest.push_back(std::move(*listed));
      frame.names = std::move(rest);
      frame.next = 0;
    }
    frame.done = true;
    frame.dir.reset();
    frame.reopened.reset();
  }

  // Leaves the top directory; the one it was entered from is reopened when
  // it had been closed.
  void pop() {
    Frame child = std::move(stack_.back());
    stack_.pop_back();
    if (first_open_ > stack_.size()) first_open_ = stack_.size();
    while (!stack_.empty() && !stack_.back().is_open()) {
      auto fd = reopen_level(root_, stack_, stack_.size() - 1, child.is_open() ? child.fd() : -1);
      if (fd) {
        stack_.back().reopened = std::move(fd);
        first_open_ = stack_.size() - 1;
        return;
      }
      // Its remaining entries cannot be reached as the ones listed.
      child = std::move(stack_.back());
      stack_.pop_back();
      first_open_ = stack_.size();
      if (!report(child.relative_path, child.depth, ESTALE,
                  "directory " + full(child.relative_path) + " changed during the walk"))
        return;
      child.dir.reset();
      child.reopened.reset();
    }
  }

  bool reads_up_front() const { return options_.sorted || options_.reversed; }

  // The next name of the listing; a failure ends it, reported now or, when
  // read ahead, once the names before it have been visited.
  std::optional<Listed> read_name(Frame &frame, bool report_now) {
    while (!frame.done) {
      errno = 0;
      dirent *ent = ::readdir(frame.dir.get());
      if (!ent) {
        frame.done = true;
        int error = errno;
        if (error != 0) {
          if (report_now)
            report_error(frame.relative_path, frame.depth, "failed to read directory", error);
          else
            frame.read_error = error;
        }
        break;
      }
      if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
      return Listed{ent->d_name, ent->d_type};
    }
    return std::nullopt;
  }

  std::optional<Listed> next_name(Frame &frame) {
    if (!frame.done) return read_name(frame, true);
    if (frame.next < frame.names.size()) return std::move(frame.names[frame.next++]);
    if (int error = std::exchange(frame.read_error, 0); error != 0)
      report_error(frame.relative_path, frame.depth, "failed to read directory", error);
    return std::nullopt;
  }

  void visit_child(const Listed &listed) {
    Frame &parent = stack_.back();
    int dir_fd = parent.fd();
    const std::string &name = listed.name;
    WalkEntry entry;
    entry.relative_path = join(parent.relative_path, name);
    entry.name = name;
    entry.depth = parent.depth + 1;
    if (options_.max_depth && entry.depth > *options_.max_depth) return;
    const bool inspected = options_.inspect_entries || listed.type == DT_UNKNOWN;
    if (inspected) {
      if (::fstatat(dir_fd, name.c_str(), &entry.info, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        report_error(entry.relative_path, entry.depth, "failed to inspect", error);
        return;
      }
      entry.type = entry_type(entry.info.st_mode);
    } else {
      // The listing's DT_* type is the mode's type bits shifted down.
      entry.type = entry_type(DTTOIF(listed.type));
    }
    WalkAction action = WalkAction::proceed;
    if (entry.depth >= options_.min_depth) action = visit_(entry);
    if (action == WalkAction::stop) {
      stopped_ = true;
      return;
    }
    if (entry.type != EntryType::directory || action == WalkAction::skip_contents) return;
    if (options_.max_depth && entry.depth >= *options_.max_depth) return;
    if (inspected && options_.one_file_system && entry.info.st_dev != root_dev_) return;

    UniqueFd fd(::openat(dir_fd, name.c_str(), kDirOpenFlags));
    if (!fd) {
      int error = errno;
      report_error(entry.relative_path, entry.depth, "failed to open directory", error);
      return;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) {
      int error = errno;
      report_error(entry.relative_path, entry.depth, "failed to inspect", error);
      return;
    }
    if (inspected) {
      if (opened.st_dev != entry.info.st_dev || opened.st_ino != entry.info.st_ino) {
        // Replaced between the inspection and the open.
        report(entry.relative_path, entry.depth, ESTALE,
               "directory " + full(entry.relative_path) + " changed during the walk");
        return;
      }
    } else if (options_.one_file_system && opened.st_dev != root_dev_) {
      return;  // a mount point: reported, not entered
    }
    push(std::move(fd), std::move(entry.relative_path), name, entry.depth, opened);
  }

  std::filesystem::path root_;
  const WalkOptions &options_;
  const WalkVisitor &visit_;
  dev_t root_dev_ = 0;
  std::vector<Frame> stack_;
  std::size_t first_open_ = 0;  // the frames from here to the top are open
  bool stopped_ = false;
};

}  // namespace

EntryType entry_type(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::regular;
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISLNK(mode)) return EntryType::symlink;
  if (S_ISFIFO(mode)) return EntryType::fifo;
  if (S_ISSOCK(mode)) return EntryType::socket;
  if (S_ISBLK(mode)) return EntryType::block_device;
  if (S_ISCHR(mode)) return EntryType::char_device;
  return EntryType::unknown;
}

Status walk_directory(const std::filesystem::path &root, const WalkOptions &options,
                      const WalkVisitor &visit) {
  return Walker(root, options, visit).run();
}

}  // namespace ostrel::support
