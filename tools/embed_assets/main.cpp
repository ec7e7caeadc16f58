// embed_assets <web folder> <output.cpp>
// Compresses every file of the web folder with brotli and writes the C++ table
// that the host serves its interface from, with the CSP hashes of its scripts.

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "asset_file.hpp"
#include "inline_scripts.hpp"

namespace fs = std::filesystem;
using embed_assets::AssetFile;

namespace {

// The size test comes first, as the subtraction would wrap around for a string shorter than the
// suffix. The comparison is case-sensitive.
bool ends_with(const std::string &s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool read_all(const fs::path &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

bool compress(const std::string &bytes, bool text, std::vector<std::uint8_t> &out) {
  // Passed to the encoder as the buffer's capacity and overwritten with the number of bytes
  // produced, to which the buffer is then cut.
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64);
  out.resize(size);
  const int ok = BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
      bytes.size(), reinterpret_cast<const std::uint8_t *>(bytes.data()), &size, out.data());
  out.resize(size);
  return ok == BROTLI_TRUE;
}

// Reads, compresses and hashes one file; an error text on failure.
std::string load(const fs::path &root, const fs::path &path, AssetFile &f) {
  // For root "web" and path "web/js/app.js" the key is "/js/app.js", with forward slashes on every
  // platform.
  f.key = "/" + fs::relative(path, root).generic_string();
  std::string bytes;
  if (!read_all(path, bytes)) return "cannot read " + path.string();
  const bool html = ends_with(f.key, ".html");
  f.javascript = ends_with(f.key, ".js");
  const bool text = html || f.javascript || ends_with(f.key, ".css") || ends_with(f.key, ".svg") ||
                    ends_with(f.key, ".json") || ends_with(f.key, ".txt") ||
                    ends_with(f.key, ".md");
  f.size = bytes.size();
  if (!compress(bytes, text, f.compressed)) return "cannot compress " + path.string();
  // Hashes are taken from the original bytes, not the compressed ones, because a browser checks
  // the script after decoding it.
  if (f.javascript) f.script_hash = embed_assets::csp_hash(bytes);
  if (html)
    for (auto script : embed_assets::inline_scripts(bytes))
      f.inline_script_hashes.push_back(embed_assets::csp_hash(script));
  return {};
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_assets <web folder> <output.cpp>\n");
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  const fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::fprintf(stderr, "embed_assets: %s is not a directory\n", root.c_str());
    return 1;
  }

  std::vector<fs::path> paths;
  // The error code replaces exceptions: a failed step ends the loop, and the check after it tells
  // this apart from a finished listing.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) paths.push_back(it->path());
  if (ec) {
    std::fprintf(stderr, "embed_assets: cannot list %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }

  // Quality 11 is slow; files are independent, so compress them on every core.
  std::vector<AssetFile> files(paths.size());
  // Both vectors have their full size before any thread starts. Each index is written by one
  // worker only, so no lock is needed and no element moves.
  std::vector<std::string> errors(paths.size());
  std::atomic<std::size_t> next{0};
  {
    // hardware_concurrency may return 0, which becomes one worker; 64 cores give 16.
    const unsigned workers =
        std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
    // The enclosing block matters: jthread joins when the pool is destroyed, so the results are
    // complete before they are read below.
    std::vector<std::jthread> pool;
    for (unsigned w = 0; w < workers; ++w)
      pool.emplace_back([&] {
        // The atomic increment hands out each index once. With 3 files and 2 workers, indices 0 to
        // 2 are loaded, then each worker draws one too high and stops, leaving next at 5.
        for (std::size_t i = next++; i < paths.size(); i = next++)
          errors[i] = load(root, paths[i], files[i]);
      });
  }
  std::size_t original = 0, compressed = 0;
  // Has to run before the sort, while errors[i] and files[i] still belong to the same path. One
  // failed file ends the run before a table is written.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!errors[i].empty()) {
      std::fprintf(stderr, "embed_assets: %s\n", errors[i].c_str());
      return 1;
    }
    original += files[i].size;
    compressed += files[i].compressed.size();
  }
  // Directory order is unspecified and may differ between machines; sorting by key makes the
  // table's order depend only on the files.
  std::sort(files.begin(), files.end(),
            [](const AssetFile &a, const AssetFile &b) { return a.key < b.key; });

  std::string error;
  if (!embed_assets::emit_table(files, argv[2], error)) {
    std::fprintf(stderr, "embed_assets: %s\n", error.c_str());
    return 1;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::printf("embed_assets: %zu files, %zu bytes -> %zu compressed, %lld ms\n", files.size(),
              original, compressed, static_cast<long long>(ms.count()));
  return 0;
}
