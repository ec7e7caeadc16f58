// search_workspace_files against fd on the same 30,000-entry tree (1,010
// folders, 28,990 files, a few hidden and node_modules folders), with fd's
// options set to the search's rules: regular files only, hidden entries and
// node_modules skipped, no ignore files, one file system, links not followed,
// a case-insensitive fixed-string match on the path, at most 30 results.
// The query matches a few files, so both walk the whole tree. Both answers
// are compared first.
//
// Like is measured against like: each round starts the search as a fresh
// process of its own (this program with --search) and fd as a fresh process
// (with its default threads, and with one thread, which is often faster on a
// busy machine), each timed from its start to its exit, in an order that
// turns every round. The search inside this process (as a running host runs
// it) is printed beside them for information, not compared with fd. The
// machine's load is printed at the start and the end.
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
#include "side_by_side.hpp"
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

// The search in a fresh process: this program with --search ROOT prints
// the answer one path a line.
int search_child(const fs::path &root) {
  auto found = ostrel::workspace_search::find_files(root.string(), kQuery);
  if (!found) {
    std::fprintf(stderr, "search failed: %s\n", found.error().c_str());
    return 1;
  }
  for (const auto &path : *found) std::printf("%s\n", path.c_str());
  return 0;
}

Timed run_search_process(const fs::path &self, const fs::path &root) {
  const auto environment = ostrel::platform::Environment::inherited();
  auto start = Clock::now();
  auto run = ostrel::testlib::run_tool(self, {"--search", root.string()}, environment);
  Timed timed;
  timed.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (run.code != 0) {
    std::fprintf(stderr, "the search process failed\n");
    std::exit(1);
  }
  for (std::size_t at = 0; at < run.out.size();) {
    auto end = run.out.find('\n', at);
    if (end == std::string::npos) end = run.out.size();
    if (end > at) timed.answer.push_back(run.out.substr(at, end - at));
    at = end + 1;
  }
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
  if (argc == 3 && std::strcmp(argv[1], "--search") == 0) return search_child(argv[2]);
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

  const fs::path self = fs::read_symlink("/proc/self/exe");
  ostrel::bench::print_load("at start");
  // Same answer first (and warm caches for all).
  auto ours = run_search(root);
  auto ours_process = run_search_process(self, root);
  auto theirs = run_fd(root, 0);
  if (ours.answer != theirs.answer || ours_process.answer != theirs.answer ||
      ours.answer.empty()) {
    std::fprintf(stderr, "answers differ: search %zu paths (process %zu), fd %zu paths\n",
                 ours.answer.size(), ours_process.answer.size(), theirs.answer.size());
    return 1;
  }
  (void)run_fd(root, 1);

  std::vector<double> process_ms, fd_ms, fd_one_ms, inside_ms;
  for (int i = 0; i < rounds; ++i) {
    for (int turn = 0; turn < 3; ++turn) {
      const int which = (i + turn) % 3;
      if (which == 0) process_ms.push_back(run_search_process(self, root).ms);
      if (which == 1) fd_ms.push_back(run_fd(root, 0).ms);
      if (which == 2) fd_one_ms.push_back(run_fd(root, 1).ms);
    }
    inside_ms.push_back(run_search(root).ms);
  }
  ostrel::bench::print_load("at end");
  auto min_of = [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); };
  using ostrel::bench::pairwise_ratios;
  using ostrel::bench::ratio_text;
  std::printf("tree: 30000 entries, query \"%s\", %zu matches (same answer from all)\n", kQuery,
              ours.answer.size());
  std::printf("rounds: %d, each a fresh process, order turning; medians (min)\n", rounds);
  std::printf("  search_workspace_files, a process  %8.2f ms  (%.2f)\n", median(process_ms),
              min_of(process_ms));
  std::printf("  fdfind                             %8.2f ms  (%.2f)\n", median(fd_ms),
              min_of(fd_ms));
  std::printf("  fdfind --threads 1                 %8.2f ms  (%.2f)\n", median(fd_one_ms),
              min_of(fd_one_ms));
  std::printf("  (search inside this process, warm  %8.2f ms  (%.2f); not compared)\n",
              median(inside_ms), min_of(inside_ms));
  std::printf("search process / fd:             %s\n",
              ratio_text(pairwise_ratios(process_ms, fd_ms)).c_str());
  std::printf("search process / fd --threads 1: %s (goal <= 0.80x)\n",
              ratio_text(pairwise_ratios(process_ms, fd_one_ms)).c_str());
  return 0;
}
