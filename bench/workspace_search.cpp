// search_workspace_files against fd on the same 30,000-entry tree (1,010
// folders, 28,990 files, a few hidden and node_modules folders), with fd's
// options set to the search's rules: regular files only, hidden entries and
// node_modules skipped, no ignore files, one file system, links not followed,
// a case-insensitive fixed-string match on the path, at most 30 results.
// The query matches a few files, so both walk the whole tree. Rounds
// alternate the programs; the search runs in this process as the host runs
// it, fd as the program a user would start (with its default threads, and
// with one thread, which is often faster on a busy machine). Both answers are
// compared first.
//
//   bench_workspace_search [--rounds N] [--parent DIR]

#include "files/workspace_search.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.hpp"
#include "testlib/x_session.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char *kFd = "/usr/bin/fdfind";
constexpr const char *kQuery = "NeEdLe";

void touch(const fs::path &path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// 10 top folders of 10 folders of 9 folders (1,010 in all), the files spread
// over the deepest ones; a hidden folder and a node_modules folder among them
// each hold a matching file that neither program may answer.
void build_tree(const fs::path &root) {
  constexpr int kEntries = 30000;
  std::vector<fs::path> leaves;
  int entries = 0;
  for (int a = 0; a < 10; ++a) {
    fs::path top = root / ("pkg" + std::to_string(a));
    fs::create_directory(top);
    ++entries;
    for (int b = 0; b < 10; ++b) {
      std::string name = "mod" + std::to_string(b);
      if (a == 3 && b == 7) name = "node_modules";
      if (a == 5 && b == 8) name = ".cache";
      fs::path mid = top / name;
      fs::create_directory(mid);
      ++entries;
      for (int c = 0; c < 9; ++c) {
        fs::path leaf = mid / ("src" + std::to_string(c));
        fs::create_directory(leaf);
        ++entries;
        leaves.push_back(leaf);
      }
    }
  }
  touch(root / "pkg3/node_modules/src0/needle_dep.js");
  touch(root / "pkg5/.cache/src0/needle_cached.rs");
  entries += 2;
  static const char *kExtensions[] = {".rs", ".ts", ".md", ".json", ".txt", ".cpp"};
  for (int i = 0; entries < kEntries; ++i, ++entries) {
    const fs::path &leaf = leaves[static_cast<std::size_t>(i) % leaves.size()];
    std::string name =
        (i % 2400 == 1234 ? "needle_" : "file_") + std::to_string(i) + kExtensions[i % 6];
    touch(leaf / name);
  }
}

struct Timed {
  std::vector<std::string> answer;
  double ms = 0;
};

Timed run_search(const fs::path &root) {
  auto start = Clock::now();
  auto found = ostrel::workspace_search::find_files(root.string(), kQuery);
  Timed out;
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!found) {
    std::fprintf(stderr, "search failed: %s\n", found.error().c_str());
    std::exit(1);
  }
  out.answer = std::move(*found);
  return out;
}

Timed run_fd(const fs::path &root, int threads) {
  std::vector<std::string> args = {"--type",
                                   "f",
                                   "--ignore-case",
                                   "--fixed-strings",
                                   "--full-path",
                                   "--no-ignore",
                                   "--one-file-system",
                                   "--exclude",
                                   "node_modules",
                                   "--max-results",
                                   "30",
                                   "--color",
                                   "never"};
  if (threads > 0) {
    args.push_back("--threads");
    args.push_back(std::to_string(threads));
  }
  // An absolute search path: with a relative one, --full-path makes fd ask
  // for the working directory once per entry.
  args.push_back(kQuery);
  args.push_back(root.string());
  const auto environment = ostrel::platform::Environment::inherited();
  auto start = Clock::now();
  auto run = ostrel::testlib::run_tool(kFd, std::move(args), environment);
  Timed timed;
  timed.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (run.code != 0) {
    std::fprintf(stderr, "fd failed\n");
    std::exit(1);
  }
  const std::string &text = run.out;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    const std::string prefix = root.string() + "/";
    if (line.starts_with(prefix)) line.erase(0, prefix.size());
    if (!line.empty()) timed.answer.push_back(line);
    at = end + 1;
  }
  std::sort(timed.answer.begin(), timed.answer.end());
  return timed;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct RemoveTree {
  fs::path path;
  ~RemoveTree() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

}  // namespace

int main(int argc, char **argv) {
  int rounds = 30;
  fs::path parent = fs::temp_directory_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--parent") == 0) {
      parent = argv[i + 1];
    }
  }
  if (::access(kFd, X_OK) != 0) {
    std::fprintf(stderr, "%s is missing (Debian package fd-find; scripts/setup installs it)\n",
                 kFd);
    return 1;
  }
  std::string pattern = (parent / "ostrel-bench-search-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  RemoveTree cleanup{pattern};
  const fs::path root = fs::canonical(pattern);
  build_tree(root);

  // Same answer first (and warm caches for both).
  auto ours = run_search(root);
  auto theirs = run_fd(root, 0);
  if (ours.answer != theirs.answer || ours.answer.empty()) {
    std::fprintf(stderr, "answers differ: search %zu paths, fd %zu paths\n", ours.answer.size(),
                 theirs.answer.size());
    return 1;
  }
  (void)run_fd(root, 1);

  std::vector<double> search_ms, fd_ms, fd_one_ms;
  for (int i = 0; i < rounds; ++i) {
    search_ms.push_back(run_search(root).ms);
    fd_ms.push_back(run_fd(root, 0).ms);
    fd_one_ms.push_back(run_fd(root, 1).ms);
  }
  double search = median(search_ms), fd = median(fd_ms), fd_one = median(fd_one_ms);
  std::printf("tree: 30000 entries, query \"%s\", %zu matches (same answer from both)\n", kQuery,
              ours.answer.size());
  std::printf("rounds: %d, alternating; medians (min)\n", rounds);
  std::printf("  search_workspace_files  %8.2f ms  (%.2f)\n", search,
              *std::min_element(search_ms.begin(), search_ms.end()));
  std::printf("  fdfind                  %8.2f ms  (%.2f)\n", fd,
              *std::min_element(fd_ms.begin(), fd_ms.end()));
  std::printf("  fdfind --threads 1      %8.2f ms  (%.2f)\n", fd_one,
              *std::min_element(fd_one_ms.begin(), fd_one_ms.end()));
  std::printf("search / fd: %.2fx; search / fd --threads 1: %.2fx (goal <= 0.80x)\n", search / fd,
              search / fd_one);
  return 0;
}
