/*
 * Downloads one package over HTTP into a file with no name and returns its descriptor, size and
 * SHA-256. download_package makes one request per hop: the head callback judges the status and the
 * declared length and opens the spool file, the body callback counts, hashes and buffers, and
 * flush writes the buffer out. The callbacks report to the code after the transfer through two
 * shared locals, failure and head, which are read before the client's own outcome. Both are
 * rebuilt for each hop together with the digest and the buffer, so no bytes of one answer carry
 * into the next.
 */
#include "workbench/packages/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>

#include "support/crypto.hpp"
#include "support/hex.hpp"
#include "support/http/client.hpp"
#include "support/sys_error.hpp"
#include "workbench/packages/fields.hpp"
#include "workbench/packages/file_text.hpp"
#include "workbench/packages/package_url.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

namespace http = support::http;

// A code outside the table gives nullptr, which status_line_text turns into the bare number: 599
// reads "599".
const char *reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: " 1024 " gives 1024, but "12, 12" stops at the comma and is
  // refused, as are a sign, an empty value and a number beyond 64 bits. The caller treats these
  // like a missing header.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The figure is spelled out in the text, so it must change together with kMaxPackageBytes, which
// makes the decision.
const std::string kTooLarge = "Workbench package exceeds maximum size of 536870912 bytes";

// Body chunks are gathered to this size before each write: few system calls,
// a fixed amount of memory.
constexpr std::size_t kSpoolWrite = 1 << 20;

}  // namespace

std::string status_line_text(long status) {
  auto text = std::to_string(status);
  if (const char *reason = reason_phrase(status)) text += std::string(" ") + reason;
  return text;
}

Status validate_package_size(std::uint64_t actual, std::uint64_t expected) {
  // The cap is tested first, so an oversized request reports the limit even when both sizes agree.
  if (expected > kMaxPackageBytes) return fail(kTooLarge);
  if (actual != expected)
    return fail("Workbench package size mismatch: expected " + std::to_string(expected) + ", got " +
                std::to_string(actual));
  return ok();
}

Result<support::UniqueFd> open_spool_file(const std::filesystem::path &dir) {
  const auto failed = [&dir](int error) {
    return fail("failed to create Workbench package download file in " + dir.string() + ": " +
                support::errno_text(error));
  };
  // An O_TMPFILE file never has a directory entry, so the kernel frees it when the last descriptor
  // closes.
  support::UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // Filesystems without unnamed files: a fresh name, unlinked at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failed(errno);
  // Each try draws 8 random bytes, a name of 16 hex digits. O_EXCL refuses a name that exists with
  // EEXIST, the one error that leads to another try.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto random = support::random_bytes(8);
    if (!random) return fail("failed to create Workbench package download file: " + random.error());
    auto path = dir / (".download-" + support::encode_hex(*random));
    fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return failed(errno);
    }
    ::unlink(path.c_str());
    return fd;
  }
  return failed(EEXIST);
}

Result<DownloadedPackage> download_package(const support::Url &start, std::uint64_t expected_size,
                                           const std::filesystem::path &spool_dir,
                                           const DownloadSettings &settings) {
  http::ClientConfig config;
  // A 3xx answer has to come back to the loop below, where resolve_package_redirect_url judges the
  // Location before a request goes there.
  config.redirects.follow = false;
  config.timeout = std::chrono::seconds(120);
  config.ca_file = settings.ca_file;
  config.resolve = settings.resolve;
  auto client = http::Client::create(std::move(config));
  if (!client)
    return fail("failed to create Workbench package download client: " + client.error().message);

  support::Url current = start;
  // Counts the redirects already followed, 0 to 5: at most six requests are sent, and a sixth
  // redirect answer is an error.
  for (int attempt = 0;; ++attempt) {
    std::optional<http::ResponseHead> head;
    std::optional<std::string> failure;
    DownloadedPackage package;
    support::Sha256 digest;
    std::string pending;
    std::uint64_t received = 0;
    // Empties the buffer only after a complete write. When on_body passes the false on, the
    // transfer stops and failure holds the reason.
    const auto flush = [&]() -> bool {
      if (auto written = write_all(package.file.get(), pending); !written) {
        failure = "failed to write Workbench package bytes: " + written.error();
        return false;
      }
      pending.clear();
      return true;
    };

    http::StreamHandler handler;
    handler.on_head = [&](const http::ResponseHead &h) {
      head = h;
      if (h.status < 200 || h.status > 299) return false;  // decided after the transfer
      auto length_text = http::find_header(h.headers, "content-length");
      auto length = length_text ? parse_length(*length_text) : std::nullopt;
      // A length is mandatory, so a chunked answer without one is refused. These tests come before
      // the spool file is opened, which leaves nothing on disk to undo.
      if (!length) failure = "Workbench package response must include Content-Length";
      else if (expected_size > kMaxPackageBytes) failure = kTooLarge;
      else if (*length != expected_size)
        failure = "Workbench package Content-Length mismatch: expected " + std::to_string(expected_size) +
                  ", got " + std::to_string(*length);
      if (failure) return false;
      auto file = open_spool_file(spool_dir);
      if (!file) {
        failure = file.error();
        return false;
      }
      package.file = std::move(*file);
      // The buffer holds less than 1 MiB whenever a chunk is appended, so chunks of up to 65536
      // bytes fit without a reallocation.
      pending.reserve(kSpoolWrite + 65536);
      // The whole size is claimed before the first byte, as a buffer would be.
      if (expected_size > 0 && ::fallocate(package.file.get(), 0, 0, static_cast<off_t>(expected_size)) != 0 &&
          errno != EOPNOTSUPP && errno != ENOSYS) {
        // Reached for a real refusal such as a full disk. Where fallocate is not supported, the
        // file simply grows as it is written.
        failure = "failed to reserve disk space for Workbench package: " + support::errno_text(errno);
        return false;
      }
      return true;
    };
    handler.on_body = [&](std::string_view chunk) {
      // Compares by subtraction because the sum itself could wrap around and pass the size tests
      // below.
      if (received > UINT64_MAX - chunk.size()) {
        failure = "Workbench package size overflowed while downloading";
        return false;
      }
      received += chunk.size();
      // Counted before hashing and buffering, so a chunk that goes past the declared size reaches
      // neither the digest nor the file.
      if (received > expected_size) failure = "Workbench package exceeded declared size while downloading";
      else if (received > kMaxPackageBytes) failure = kTooLarge;
      if (failure) return false;
      digest.update(chunk);
      pending.append(chunk);
      // Below 1 MiB the transfer goes on without a write; from there on the result of flush
      // decides.
      return pending.size() < kSpoolWrite || flush();
    };

    http::Request request;
    request.url = current.href();
    auto outcome = client->stream(request, handler);
    // Comes first because a callback that returned false also ended the transfer, and its own
    // reason is more exact than the client's error.
    if (failure) return fail(*failure);
    // The status is judged before the outcome: on_head cut this transfer off on purpose, so an
    // error in outcome would say nothing about the redirect.
    if (head && head->status >= 300 && head->status <= 399) {
      if (attempt == kMaxPackageRedirects)
        return fail("Workbench package download redirected too many times");
      // Resolved against the URL just fetched, not the first one, so a chain of relative locations
      // works hop by hop.
      current = OSTREL_TRY(resolve_package_redirect_url(current, http::find_header(head->headers, "location")));
      continue;
    }
    if (head && (head->status < 200 || head->status > 299))
      return fail("failed to download Workbench package: status " + status_line_text(head->status));
    if (!outcome) {
      // A peer that closes before its Content-Length is a short package.
      if (head && outcome.error().kind != http::ErrorKind::Timeout && received < expected_size)
        return Failure{validate_package_size(received, expected_size).error()};
      // With a head the body broke off; without one the request never got an answer.
      if (head) return fail("failed to read Workbench package bytes: " + outcome.error().message);
      return fail("failed to download Workbench package: " + outcome.error().message);
    }
    OSTREL_TRY(validate_package_size(received, expected_size));
    // The last part, under 1 MiB, is still in memory here. Without this flush a 300 KiB package
    // would leave a file with none of its bytes.
    if (!flush()) return fail(*failure);
    package.size = received;
    package.sha256 = support::encode_hex(digest.finish());
    return package;
  }
}

}  // namespace ostrel::workbench_sidecar_installer
