/*
 * Keeps one update package on disk beside a manifest of the identity it was stored for, and hands
 * it back only after checking its signature again. A store checks the signature and the free
 * space, clears the old entry, then writes package and manifest in that order. A load goes from
 * the manifest through the identity comparison to hashing the open package. An entry that does not
 * match or verify is removed, while a failed read leaves it in place. No lock guards the
 * directory, so calls on the same one must not overlap.
 */
#include "update/desktop_update_cache.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/paths.hpp"
#include "support/base64.hpp"
#include "support/crypto.hpp"
#include "support/fs/file_read.hpp"
#include "support/hex.hpp"
#include "support/unique_fd.hpp"
#include "support/utf8.hpp"
#include "update/minisign.hpp"

namespace ostrel::desktop_update_cache {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kPackage = "package";
constexpr std::string_view kManifest = "manifest.json";
constexpr std::string_view kPackagePartial = "package.partial";
constexpr std::string_view kManifestPartial = "manifest.partial";
// Room asked for beyond the package's own bytes, since the manifest and the directory entries take
// space too.
constexpr std::uint64_t kSpaceMargin = 65536;

// Storage full has its own code; every other failure takes the operation's.
Failure io_error_code(int error_number, std::string_view code) {
  // A used-up quota counts as a full disk: the write fails for want of room either way.
  if (error_number == ENOSPC || error_number == EDQUOT) return fail("update_cache_no_space");
  return fail(std::string(code));
}

Status remove_if_exists(const fs::path &path) {
  // A file already gone counts as removed, so clear() can run on an empty or half-written entry.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return ok();
  return io_error_code(errno, "update_cache_remove_failed");
}

// The file opened for reading; nullopt when it does not exist.
Result<std::optional<support::OpenedFile>> open_if_exists(const fs::path &path) {
  auto file = support::open_regular_file_if_exists(path, {.no_follow = true});
  if (!file) return fail("update_cache_read_failed");
  return std::move(*file);
}

// The whole file; nullopt when it does not exist.
Result<std::optional<std::string>> read_whole(const fs::path &path) {
  auto file = OSTREL_TRY(open_if_exists(path));
  if (!file) return std::optional<std::string>();
  // The limit is the largest 64-bit number, so the file's size is not capped here.
  auto text = support::read_opened(*file, path, std::numeric_limits<std::uint64_t>::max());
  if (!text) return fail("update_cache_read_failed");
  return std::optional<std::string>(std::move(*text));
}

// Exclusive creation, mode 0600, all bytes, fsync, close. Returns errno on failure.
int write_file_synced(const fs::path &path, std::string_view bytes) {
  // O_EXCL makes a leftover partial file an error, so store() has to clear the directory before it
  // writes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  support::UniqueFd owner(fd);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is read into the return value before the owner's destructor closes the descriptor
      // and can change it.
      return errno;
    }
    // A write may take fewer bytes than it was given; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) return errno;
  // Released first so that the destructor does not close the descriptor a second time. The result
  // counts because some file systems report a failed write only at close.
  if (::close(owner.release()) != 0) return errno;
  return 0;
}

// Returns 0 or an errno. The order is what makes an interruption harmless: stopped after the first
// rename, the directory holds a package with no manifest, which load() treats as no entry and
// clears. With the manifest first, it could name a package that was never finished.
int write_partial_files(const fs::path &dir, std::string_view package, std::string_view manifest) {
  if (int e = write_file_synced(dir / kPackagePartial, package)) return e;
  if (::rename((dir / kPackagePartial).c_str(), (dir / kPackage).c_str()) != 0) return errno;
  if (int e = write_file_synced(dir / kManifestPartial, manifest)) return e;
  if (::rename((dir / kManifestPartial).c_str(), (dir / kManifest).c_str()) != 0) return errno;
  // The renames live in the directory, not in the files, so the directory needs an fsync of its
  // own for them to survive a power loss.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  support::UniqueFd owner(fd);
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// The identity carries whole minisign text files wrapped in base64. This takes off that outer
// layer only; the minisign parsers read the text inside.
Result<std::string> decode_base64_text(std::string_view text) {
  auto bytes = support::decode_base64(text);
  if (!bytes) return fail("update_signature_invalid_encoding");
  std::string decoded(bytes->begin(), bytes->end());
  if (!support::is_valid_utf8(decoded)) return fail("update_signature_invalid_utf8");
  return decoded;
}

struct SigningKeys {
  minisign::PublicKey key;
  minisign::Signature signature;
};

// The identity's key and signature, each refused with its own code.
Result<SigningKeys> signing_keys(const ArtifactIdentity &identity) {
  auto key_text = OSTREL_TRY(decode_base64_text(identity.public_key));
  auto key = minisign::parse_public_key(key_text);
  if (!key) return fail("update_signature_invalid_key");
  auto signature_text = OSTREL_TRY(decode_base64_text(identity.signature));
  auto signature = minisign::parse_signature(signature_text);
  if (!signature) return fail("update_signature_invalid");
  return SigningKeys{*key, std::move(*signature)};
}

// The file is read on a thread of its own into a small ring of buffers while
// this one hashes, so the copy out of the page cache costs no hashing time.
constexpr std::size_t kChunk = 1 << 20;
// With chunks of 1 MiB this bounds the buffers at 4 MiB, however large the package is.
constexpr std::size_t kRing = 4;
// Hashed in pieces small enough to stay in the processor's cache.
constexpr std::size_t kPiece = 1 << 16;

// Feeds the whole open file to the verifier on this thread, one piece at a
// time: a small package costs no thread and no ring of buffers.
Result<std::uint64_t> feed_file_directly(int fd, minisign::StreamVerifier &verifier) {
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  std::uint64_t size = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), kPiece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error_code(errno, "update_cache_read_failed");
    if (n == 0) return size;
    verifier.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    size += static_cast<std::uint64_t>(n);
  }
}

// Feeds the whole open file to the verifier; answers the number of bytes read.
Result<std::uint64_t> feed_file(int fd, minisign::StreamVerifier &verifier) {
  struct Slot {
    std::unique_ptr<char[]> bytes{new char[kChunk]};
    std::size_t size = 0;
  };
  std::array<Slot, kRing> ring;
  std::mutex mutex;
  std::condition_variable changed;
  // Chunks filled but not yet hashed number filled - consumed, and chunk n lives in slot n %
  // kRing. With filled 5 and consumed 2, three chunks wait and the reader may fill slot 1, whose
  // earlier chunk 1 is already hashed.
  std::size_t filled = 0, consumed = 0;  // chunks, counted from the start
  bool done = false, stop = false;
  int read_errno = 0;

  std::thread reader([&] {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || filled - consumed < kRing; });
        if (stop) return;
      }
      // Used without the lock: only this thread changes filled, and the other one does not look at
      // the slot until filled has passed it.
      Slot &slot = ring[filled % kRing];
      std::size_t got = 0;
      int error = 0;
      // Short reads are joined until the chunk is full, so a short chunk can only mean the end or
      // an error. A file of 2.5 MiB gives two full chunks and a half one; one of exactly 2 MiB
      // gives two full chunks and then an empty one that is not counted.
      while (got < kChunk) {
        ssize_t n = ::read(fd, slot.bytes.get() + got, kChunk - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      std::lock_guard lock(mutex);
      slot.size = got;
      if (error != 0) read_errno = error;
      if (got > 0 && error == 0) ++filled;
      if (got < kChunk || error != 0) done = true;
      changed.notify_all();
      if (done) return;
    }
  });

  std::uint64_t size = 0;
  for (;;) {
    Slot *slot = nullptr;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return done || filled > consumed; });
      // Testing the counters rather than done lets the chunks still in the ring be hashed after
      // the reader has finished.
      if (filled == consumed) break;  // done, and every chunk hashed
      slot = &ring[consumed % kRing];
    }
    for (std::size_t at = 0; at < slot->size; at += kPiece)
      verifier.update(std::string_view(slot->bytes.get() + at, std::min(kPiece, slot->size - at)));
    size += slot->size;
    // The slot is given back only now, after its bytes are hashed; any earlier and the reader
    // could overwrite them.
    std::lock_guard lock(mutex);
    ++consumed;
    changed.notify_all();
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
    changed.notify_all();
  }
  // The thread uses this function's locals, so it must end before they do. After the join,
  // read_errno can be read without the lock.
  reader.join();
  if (read_errno != 0) return io_error_code(read_errno, "update_cache_read_failed");
  return size;
}

}  // namespace

// The text serves both as the stored manifest and as the input of id(), so a change to its keys or
// their order changes each artifact's id.
std::string ArtifactIdentity::to_json() const {
  support::json::Value value = support::json::Value::object();
  value["version"] = version;
  value["target"] = target;
  value["os"] = os;
  value["arch"] = arch;
  value["signature"] = signature;
  value["public_key"] = public_key;
  return support::json::write_compact(value);
}

Result<ArtifactIdentity> ArtifactIdentity::from_json(std::string_view text) {
  auto value = OSTREL_TRY(support::json::parse(text));
  static constexpr const char *kKeys[] = {"version", "target",    "os",
                                          "arch",    "signature", "public_key"};
  ArtifactIdentity identity;
  // Matched to kKeys by position; the two lists must keep the same order.
  std::string *fields[] = {&identity.version, &identity.target,    &identity.os,
                           &identity.arch,    &identity.signature, &identity.public_key};
  if (value.is_object()) {
    for (std::size_t i = 0; i < 6; ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end() || !it->is_string()) return fail("invalid artifact identity");
      *fields[i] = it->get<std::string>();
    }
    return identity;
  }
  if (value.is_array() && value.size() == 6) {
    for (std::size_t i = 0; i < 6; ++i) {
      if (!value[i].is_string()) return fail("invalid artifact identity");
      *fields[i] = value[i].get<std::string>();
    }
    return identity;
  }
  return fail("invalid artifact identity");
}

std::string ArtifactIdentity::id() const { return support::encode_hex(support::sha256(to_json())); }

Result<VerifiedPackage> verify_package(const ArtifactIdentity &identity, std::string_view package) {
  auto keys = OSTREL_TRY(signing_keys(identity));
  if (!minisign::verify(keys.key, keys.signature, package))
    return fail("update_signature_verification_failed");
  return VerifiedPackage(identity, package);
}

Status verify_artifact(const ArtifactIdentity &identity, std::string_view package) {
  OSTREL_TRY(verify_package(identity, package));
  return ok();
}

Result<std::uint64_t> available_space(const fs::path &dir) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return io_error_code(errno, "update_cache_write_failed");
  // Both factors are widened before multiplying, so the product is formed in 64 bits. 1,000
  // available blocks of 4,096 bytes give 4,096,000.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// The manifest goes first: if a later removal fails, what remains has no manifest and is not taken
// for an entry.
Status UpdateCache::clear() const {
  for (auto name : {kManifest, kPackage, kPackagePartial, kManifestPartial})
    OSTREL_TRY(remove_if_exists(dir_ / name));
  return ok();
}

Result<std::optional<CachedPackage>> UpdateCache::load(const ArtifactIdentity &expected) const {
  using Answer = std::optional<CachedPackage>;
  OSTREL_TRY(remove_if_exists(dir_ / kPackagePartial));
  OSTREL_TRY(remove_if_exists(dir_ / kManifestPartial));
  auto manifest = OSTREL_TRY(read_whole(dir_ / kManifest));
  auto clear_and_nothing = [this]() -> Result<Answer> {
    OSTREL_TRY(clear());
    return Answer();
  };
  if (!manifest) return clear_and_nothing();
  auto identity = ArtifactIdentity::from_json(*manifest);
  // An unreadable manifest is treated like one for another artifact: the entry is dropped and the
  // answer is nothing, not an error.
  if (!identity || !(*identity == expected)) return clear_and_nothing();
  auto package = OSTREL_TRY(open_if_exists(dir_ / kPackage));
  if (!package) return clear_and_nothing();
  (void)::posix_fadvise(package->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // The keys come from the expected identity, which the manifest was just found equal to. If they
  // do not parse, no package could pass, so the entry goes too.
  auto keys = signing_keys(expected);
  if (!keys) {
    OSTREL_TRY(clear());
    return fail(keys.error());
  }
  minisign::StreamVerifier verifier(keys->key, keys->signature,
                                    static_cast<std::size_t>(package->info.st_size));
  // A read error keeps the entry.
  const bool small = static_cast<std::uint64_t>(package->info.st_size) <= direct_read_max_;
  const auto size = OSTREL_TRY(small ? feed_file_directly(package->fd.get(), verifier)
                                     : feed_file(package->fd.get(), verifier));
  if (!verifier.finish()) {
    OSTREL_TRY(clear());
    return fail("update_signature_verification_failed");
  }
  // The descriptor's offset is at the end of the file after hashing, so a user must seek back or
  // read by position. The size is the number of bytes hashed.
  return Answer(CachedPackage{std::move(package->fd), size});
}

Status UpdateCache::store(const ArtifactIdentity &identity, std::string_view package) const {
  return store(OSTREL_TRY(verify_package(identity, package)));
}

Status UpdateCache::store(const VerifiedPackage &verified) const {
  const std::string_view package = verified.bytes();
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return io_error_code(ec.value(), "update_cache_write_failed");
  // Asked before clear(), so a lack of room leaves the old entry in place. The space the old
  // package would free is not counted.
  auto space = OSTREL_TRY(space_(dir_));
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t size = package.size();
  // Stops at the largest value instead of wrapping to a small one. A package of 1,000,000 bytes
  // needs 1,065,536.
  std::uint64_t needed = size > kMax - kSpaceMargin ? kMax : size + kSpaceMargin;
  if (space < needed) return fail("update_cache_no_space");
  OSTREL_TRY(clear());
  std::string manifest = verified.identity().to_json();
  // The errno is kept in e because the cleanup makes system calls that can change it; the caller
  // learns why the write failed, not how the cleanup went.
  if (int e = write_partial_files(dir_, package, manifest)) {
    (void)clear();
    return io_error_code(e, "update_cache_write_failed");
  }
  return ok();
}

Result<fs::path> update_cache_path(const shell::Paths &paths) {
  auto dir = paths.app_cache_dir();
  if (!dir) return fail("update_cache_path_unavailable");
  return *dir / "desktop-updater-v1";
}

}  // namespace ostrel::desktop_update_cache
