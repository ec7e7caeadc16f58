/*
 * Answers a file's thumbnail as base64 PNG text from a disk cache, and on a miss fills the cache
 * from a picture the caller rendered or from an external generator program. read_or_generate turns
 * the request's key into a cache file name, looks in the cache, and looks again under
 * THUMBNAIL_LOCK before it starts work. Both sources end in store_cached, which trims old files
 * and then writes the new one. An empty Answer means there is no thumbnail to show, while fail
 * carries a named error, so callers must keep the two apart.
 */
#include "files/drive_thumbnail.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "files/replace_file.hpp"
#include "platform/process.hpp"
#include "support/base64.hpp"
#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "support/poison_mutex.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::drive_thumbnail {

namespace fs = std::filesystem;

namespace {

// read_or_generate holds this from its second cache look until the result is stored, so requests
// going through it make one thumbnail at a time.
support::PoisonMutex THUMBNAIL_LOCK;

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

bool storable_png(std::string_view bytes) {
  return bytes.size() >= 8 && bytes.size() <= kMaxPngBytes && bytes.starts_with(kPngSignature);
}

// Reads a whole regular file of at most `max` bytes; nothing on any failure.
// A symbolic link is not followed: what the cache or the generator's folder
// holds must be a file of its own.
std::optional<std::string> read_small(const fs::path &path, std::size_t max) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; fstat on the open descriptor then refuses
  // whatever is not a regular file.
  support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > max)
    return std::nullopt;
  // One byte more than allowed: a file that grew after fstat reaches the extra byte and is
  // refused, where a buffer of exactly max would return it cut short.
  std::string bytes(max + 1, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > max) return std::nullopt;
  bytes.resize(done);
  return bytes;
}

// A cached thumbnail; anything but a PNG of allowed size is a miss.
Answer cached(const fs::path &cache_file) {
  auto bytes = read_small(cache_file, kMaxPngBytes);
  if (!bytes || !storable_png(*bytes)) return std::nullopt;
  return support::encode_base64(*bytes);
}

// Big-endian, as PNG stores its numbers: bytes 00 00 01 00 give 256. The cast to uint8_t comes
// first because a negative char would spread its sign over the higher bits. The caller must ensure
// that at + 3 lies inside bytes.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(bytes[at + 3])};
}

std::string text_of(const support::Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

Result<Answer> from_rendered(const fs::path &cache_dir, const fs::path &cache_file,
                             const std::string &rendered) {
  if (rendered.size() > kMaxRenderedChars) return fail("thumbnail_too_large");
  auto decoded = support::decode_base64(rendered);
  if (!decoded) return fail("thumbnail_invalid");
  std::string png = text_of(*decoded);
  // A PNG starts with 8 signature bytes and a 4-byte chunk length, so the type IHDR sits at 12,
  // the width at 16 and the height at 20; 24 bytes cover these reads. The signature itself is left
  // to store_cached.
  if (png.size() < 24 || png.compare(12, 4, "IHDR") != 0) return fail("thumbnail_invalid");
  std::uint32_t width = be32(png, 16), height = be32(png, 20);
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide)
    return fail("thumbnail_invalid_size");
  return store_cached(cache_dir, cache_file, png);
}

// The extension of the name's final component: letters and digits only.
std::optional<std::string> data_extension(const std::string &name) {
  std::string last = name.substr(name.find_last_of('/') == std::string::npos
                                     ? 0
                                     : name.find_last_of('/') + 1);
  // "a/b.tar.gz" gives "gz"; ".png" and "name." give nothing. The result becomes part of a file
  // name in generate_with_quicklook, hence the strict character set below.
  auto dot = last.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = last.substr(dot + 1);
  if (extension.empty()) return std::nullopt;
  for (unsigned char c : extension) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return std::nullopt;
  }
  return extension;
}

// Removes the folder and its contents on whichever return path ends the scope; a failed removal is
// ignored.
struct TempDir {
  fs::path path;
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

struct Record {
  fs::path path;
  std::optional<struct timespec> modified;
  std::uint64_t length;
};

// Oldest first, with records lacking a time before those that have one. Ties fall to path and then
// length, which keeps the trimming order the same whatever order the directory was listed in.
bool older(const Record &a, const Record &b) {
  if (a.modified.has_value() != b.modified.has_value()) return !a.modified.has_value();
  if (a.modified) {
    if (a.modified->tv_sec != b.modified->tv_sec) return a.modified->tv_sec < b.modified->tv_sec;
    if (a.modified->tv_nsec != b.modified->tv_nsec)
      return a.modified->tv_nsec < b.modified->tv_nsec;
  }
  if (a.path != b.path) return a.path < b.path;
  return a.length < b.length;
}

}  // namespace

fs::path default_generator_program() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  fs::path beside = exe.parent_path() / "ostrel-thumbnailer";
  if (!error && fs::is_regular_file(beside, error)) return beside;
  return exe.parent_path().parent_path() / "tools" / "ostrel-thumbnailer";
}

// Hashing gives a name of fixed length, 64 hex digits plus ".png", whatever characters or length
// the key has.
std::string cache_file_name(const std::string &key_text) {
  auto digest = support::sha256(key_text);
  return support::encode_hex(digest) + ".png";
}

Result<Answer> read_or_generate(const fs::path &cache_dir, const Request &request,
                                const Generator &generator) {
  std::string key_text = request.key;
  if (request.local_path) {
    fs::path local(*request.local_path);
    std::error_code error;
    if (!local.is_absolute() || !fs::is_regular_file(local, error)) return Answer();
    struct stat info {};
    if (::stat(local.c_str(), &info) != 0) return fail("thumbnail_source_missing");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxSourceBytes) return Answer();
    // Time and size join the key, so an edited file misses its old thumbnail: key "k", modified at
    // 5 s and 7 ns, 10 bytes long, becomes "k:5.7:10". The outdated entry stays until store_cached
    // trims it.
    key_text += ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_size);
  }
  fs::path cache_file = cache_dir / cache_file_name(key_text);
  if (auto hit = cached(cache_file)) return hit;
  // Returns before the lock, so a cache-only request never waits for a running generator.
  if (request.cache_only) return Answer();
  if (!request.local_path && !request.data && !request.rendered_png) return Answer();

  auto guard = THUMBNAIL_LOCK.lock();
  if (!guard) return fail("thumbnail_busy");
  // Another thread may have stored this thumbnail while we waited for the lock; without this look
  // the work would be done twice.
  if (auto hit = cached(cache_file)) return hit;
  if (request.rendered_png) return from_rendered(cache_dir, cache_file, *request.rendered_png);
  return generate_with_quicklook(cache_dir, cache_file, request, generator);
}

Result<Answer> generate_with_quicklook(const fs::path &cache_dir, const fs::path &cache_file,
                                       const Request &request, const Generator &generator) {
  std::error_code error;
  fs::path temp_root = fs::temp_directory_path(error);
  if (error) return fail("thumbnail_temp_failed");
  std::string pattern = (temp_root / "ostrel-thumbnail-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so pattern holds the real folder name
  // afterwards. temp is declared before child and is therefore destroyed after it.
  if (::mkdtemp(pattern.data()) == nullptr) return fail("thumbnail_temp_failed");
  TempDir temp{pattern};

  fs::path source;
  if (request.local_path) {
    source = fs::canonical(*request.local_path, error);
    if (error) return fail("thumbnail_source_missing");
  } else {
    auto extension = data_extension(request.name);
    if (!extension) return fail("thumbnail_format");
    if (!request.data) return fail("thumbnail_source_missing");
    // The encoded length is checked before decoding to bound the memory used, and the decoded size
    // again below. Too large means no thumbnail, not an error.
    if (request.data->size() > kMaxDataChars) return Answer();
    auto content = support::decode_base64(*request.data);
    if (!content) return fail("thumbnail_source_invalid");
    if (content->size() > kMaxSourceBytes) return Answer();
    source = temp.path / ("source." + *extension);
    // O_EXCL demands a new file. fd belongs to this block, so it is gone before the generator
    // starts.
    support::UniqueFd fd(
        ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail("thumbnail_temp_failed");
    std::size_t done = 0;
    while (done < content->size()) {
      ssize_t n = ::write(fd.get(), content->data() + done, content->size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes also counts as failure; otherwise the loop could spin without
      // progress.
      if (n <= 0) return fail("thumbnail_temp_failed");
      done += static_cast<std::size_t>(n);
    }
  }

  platform::SpawnOptions options;
  options.program = generator.program;
  options.args = {"-t", "-s", std::to_string(kMaxSide), "-o", temp.path.string(), source.string()};
  options.environment.set(platform::thumbnailer::kAddressSpaceVariable,
                          std::to_string(generator.address_space));
  options.environment.set(platform::thumbnailer::kParentVariable, std::to_string(::getpid()));
  options.group = platform::ProcessGroup::new_group;
  options.kill_on_drop = true;
  auto child = platform::spawn(options);
  if (!child) return fail("thumbnail_generator_unavailable");
  auto started = std::chrono::steady_clock::now();
  std::optional<platform::ExitStatus> status;
  while (true) {
    auto polled = child->try_wait();
    if (!polled) return fail("thumbnail_generator_failed");
    if (*polled) {
      status = **polled;
      break;
    }
    // Checked once per poll, so the kill can come up to about one poll interval after the timeout.
    // A timeout is answered as no thumbnail.
    if (std::chrono::steady_clock::now() - started > generator.timeout) {
      // Its own group: helpers it started go with it.
      (void)child->signal_group(SIGKILL);
      (void)child->wait();
      return Answer();
    }
    std::this_thread::sleep_for(generator.poll);
  }
  if (!status->success()) return Answer();
  // The generator appends ".png" to the full source name: "source.docx" yields "source.docx.png".
  // For a local file this is the name after links were resolved.
  auto output = read_small(temp.path / (source.filename().string() + ".png"), kMaxPngBytes);
  if (!output) return Answer();
  return store_cached(cache_dir, cache_file, *output);
}

Result<Answer> store_cached(const fs::path &cache_dir, const fs::path &cache_file,
                            const std::string &png) {
  if (!storable_png(png)) return Answer();
  std::error_code error;
  fs::create_directories(cache_dir, error);
  if (error) return fail("cache_create_failed");

  std::vector<Record> records;
  // Starts with the new picture's size, so trimming makes room for it before it is written.
  std::uint64_t total = png.size();
  fs::directory_iterator it(cache_dir, error);
  if (error) return fail("cache_read_failed");
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) {
      if (errno == ENOENT) continue;  // gone since the listing
      return fail("cache_stat_failed");
    }
    // Folders and links neither count towards the total nor get removed.
    if (!S_ISREG(info.st_mode)) continue;
    records.push_back({it->path(), info.st_mtim, static_cast<std::uint64_t>(info.st_size)});
    total += static_cast<std::uint64_t>(info.st_size);
  }
  std::sort(records.begin(), records.end(), older);
  for (const auto &record : records) {
    if (total <= kMaxCacheBytes) break;
    // A file that is already gone has freed its space too, so ENOENT still goes on to subtract the
    // length counted above.
    if (::unlink(record.path.c_str()) != 0 && errno != ENOENT) return fail("cache_trim_failed");
    total -= record.length;
  }
  // replace_file returns a failure or nothing, so a true value means that the write failed.
  if (files::replace_file(cache_file, png)) return fail("cache_write_failed");
  return Answer(support::encode_base64(png));
}

}  // namespace ostrel::drive_thumbnail
