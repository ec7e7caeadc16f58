/*
 * Decodes base64 attachments and writes them below a workspace, each request into a fresh,
 * randomly named staging directory. Size limits are checked first, then prepare_workspace makes
 * the directory, which a StagingDir object owns while files are written. keep() is called once
 * everything is written; an earlier return lets the destructor remove the directory with whatever
 * it holds. The resulting path joins the staging directory's name and the name from
 * attachment_file_name.
 */
#include "files/chat_attachments.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "files/file_names.hpp"
#include "support/base64.hpp"
#include "support/crypto.hpp"
#include "support/exclusive_file.hpp"
#include "support/hex.hpp"
#include "support/remove_tree.hpp"
#include "support/sys_error.hpp"

namespace ostrel::chat_attachments {
namespace {

namespace fs = std::filesystem;

constexpr const char *kSizeError = "Attachment is empty or exceeds 20 MiB";
constexpr const char *kEncodingError = "Invalid attachment encoding";
constexpr const char *kFolderTooLarge = "Folder exceeds 20 MiB";
constexpr std::string_view kStagingPrefix = ".veltan-attachment-";
constexpr int kNameAttempts = 100;

// Draws six bytes and maps each onto the 62 letters and digits by remainder: byte 200 gives 200 %
// 62 = 14, which is 'O'.
Result<std::string> random_suffix() {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 6> random{};
  OSTREL_TRY(support::fill_random(random));
  std::string out;
  // 62 does not divide 256; the slight bias does not matter for a unique name.
  for (auto byte : random) out.push_back(alphabet[byte % alphabet.size()]);
  return out;
}

Status write_all(int fd, const support::Bytes &bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so each round resumes at `done`; an interrupted
    // call is simply repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(support::errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

// Creates `path` exclusively (mode 0666 before the umask) holding `bytes`;
// the error is the system's text.
Status create_file(const fs::path &path, const support::Bytes &bytes) {
  auto file = support::create_exclusive(path, 0666, O_WRONLY);
  if (!file.ok()) return fail(support::errno_text(file.error_number));
  OSTREL_TRY(write_all(file.fd.get(), bytes));
  // Some file systems report a failed write only at close, so its result counts. release() gives
  // up ownership first, so the descriptor is not closed a second time.
  if (::close(file.fd.release()) != 0) return fail(support::errno_text(errno));
  return ok();
}

Result<support::Bytes> decode(std::string_view base64) {
  auto bytes = support::decode_base64(base64);
  if (!bytes) return fail(kEncodingError);
  return std::move(*bytes);
}

}  // namespace

// The source is marked kept, since otherwise its destructor could remove the directory that now
// belongs to the new object.
StagingDir::StagingDir(StagingDir &&other) noexcept
    : path_(std::move(other.path_)), kept_(std::exchange(other.kept_, true)) {}

StagingDir::~StagingDir() {
  if (kept_ || path_.empty()) return;
  (void)support::remove_tree(path_);  // never follows links: only what we wrote goes
}

Result<StagingDir> prepare_workspace(std::string_view workspace) {
  fs::path root(workspace);
  if (!root.is_absolute()) return fail("Workspace must be an absolute directory");
  std::error_code ec;
  // Resolves links and ".." and fails when the path does not exist, so the root check below sees
  // the real location: "/tmp/.." becomes "/" and is refused.
  fs::path canonical = fs::canonical(root, ec);
  if (ec) return fail("Workspace is unavailable");
  if (!fs::is_directory(canonical, ec) || canonical == canonical.root_path())
    return fail("Workspace must be a folder below the filesystem root");
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto suffix = random_suffix();
    if (!suffix) return fail("Could not prepare workspace attachment: " + suffix.error());
    fs::path dir = canonical / (std::string(kStagingPrefix) + *suffix);
    if (::mkdir(dir.c_str(), 0777) == 0) return StagingDir(std::move(dir));
    // A taken name leads to another draw, up to 100 in all; any other mkdir error ends the attempt
    // at once.
    if (errno != EEXIST)
      return fail("Could not prepare workspace attachment: " + support::errno_text(errno));
  }
  return fail("Could not prepare workspace attachment: " + support::errno_text(EEXIST));
}

Result<StagedAttachment> stage_attachment(std::string_view workspace, std::string_view name,
                                          std::string_view base64) {
  // Bounding the text first keeps decoding small. The decoded length is checked too, and both come
  // before prepare_workspace, so refused input creates no directory.
  if (base64.empty() || base64.size() > kMaxAttachmentBase64) return fail(kSizeError);
  auto bytes = OSTREL_TRY(decode(base64));
  if (bytes.empty() || bytes.size() > kMaxAttachmentBytes) return fail(kSizeError);
  auto staging = OSTREL_TRY(prepare_workspace(workspace));
  const std::string file_name = attachment_file_name(name);
  if (auto written = create_file(staging.path() / file_name, bytes); !written)
    return fail("Could not save workspace attachment: " + written.error());
  staging.keep();
  return StagedAttachment{staging.name() + "/" + file_name,
                          support::encode_hex(support::sha256(bytes))};
}

Result<std::string> stage_folder(std::string_view workspace, std::string_view name,
                                 const std::vector<FolderFile> &files) {
  if (files.empty() || files.size() > kMaxFolderFiles)
    return fail("A folder must contain between 1 and 1000 files");
  std::size_t base64_total = 0;
  for (const auto &file : files) base64_total += file.base64.size();
  // Base64 rounds each file up to a multiple of four characters, so three 1-byte files take 12
  // characters where one 3-byte file takes 4. The extra four per file allow for that; the exact
  // limit is applied to the decoded total below.
  if (base64_total > kMaxAttachmentBase64 + 4 * files.size()) return fail(kFolderTooLarge);

  auto staging = OSTREL_TRY(prepare_workspace(workspace));
  const std::string folder_name = attachment_file_name(name);
  const fs::path folder = staging.path() / folder_name;
  std::uint64_t total = 0;
  for (const auto &file : files) {
    // Must precede the join: with std::filesystem an absolute right-hand side replaces the left,
    // so folder / "/x" would be "/x".
    if (!is_safe_relative_path(file.path)) return fail("Invalid folder file path");
    // One decoded file at a time: it goes out of scope before the next.
    auto bytes = OSTREL_TRY(decode(file.base64));
    total += bytes.size();
    if (total > kMaxAttachmentBytes) return fail(kFolderTooLarge);
    const fs::path target = folder / file.path;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("Could not save workspace folder: " + ec.message());
    // Creation is exclusive, so a path listed twice fails on its second file, and the whole
    // staging directory goes with it.
    if (auto written = create_file(target, bytes); !written)
      return fail("Could not save workspace folder: " + written.error());
  }
  staging.keep();
  return staging.name() + "/" + folder_name;
}

Result<shell::Json> stage_chat_attachment(const std::string &directory, const std::string &name,
                                          const std::string &base64) {
  auto staged = OSTREL_TRY(stage_attachment(directory, name, base64));
  return shell::Json{{"path", std::move(staged.path)}, {"sha256", std::move(staged.sha256)}};
}

Result<shell::Json> stage_chat_folder(const std::string &directory, const std::string &name,
                                      const std::vector<FolderFile> &files) {
  return shell::Json(OSTREL_TRY(stage_folder(directory, name, files)));
}

}  // namespace ostrel::chat_attachments
