/*
 * Brings the pending update's package into the cache, unless the cache already holds it.
 * download_desktop_update takes the offer out of the updater under the busy guard, runs
 * download_body and puts the offer back whether that succeeded or not. download_body streams the
 * package into memory, verifies the complete body and stores only the verified result.
 * DownloadProgressThrottle counts the bytes and decides which chunks send a progress message,
 * while each stage is also reported to the diagnostics sink.
 */
#include "update/update_download.hpp"

#include <atomic>
#include <charconv>
#include <limits>

namespace ostrel::desktop_updater {
namespace {

using Clock = std::chrono::steady_clock;

// Used only in the failure text: 404 reads "404 Not Found", while a status not listed, such as
// 418, reads "418 <unknown status code>".
std::string_view reason_phrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "<unknown status code>";
  }
}

// Measured on the steady clock, so a change of the system time cannot distort it.
std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void emit(const DiagnosticsSink &sink, std::string_view event, Json details) {
  // Callers emit without checking; an empty sink drops the event.
  if (sink) sink(event, std::move(details));
}

Status download_body(const PendingUpdate &offer, const std::filesystem::path &cache_dir,
                     DownloadProgressThrottle &throttle, Clock::time_point command_start,
                     const DownloadRequest &request) {
  desktop_update_cache::UpdateCache cache(cache_dir, request.space);
  auto cached = OSTREL_TRY(cache.load(offer.identity));
  const auto &sink = request.diagnostics;
  if (cached) {
    emit(sink, "download_cached", Json{{"version", offer.version}, {"downloaded", cached->size}});
    return ok();
  }
  const auto started = Clock::now();
  emit(sink, "download_started",
       Json{{"version", offer.version}, {"url", diagnostic_url(offer.download_url)}});

  // Decides the stage named in download_failed: "download" until the stream has ended well,
  // "verification" from then on.
  std::atomic<bool> finished{false};
  auto failed = [&](std::string text) -> Status {
    Json details = Json::object();
    details["version"] = offer.version;
    details["stage"] = finished.load() ? "verification" : "download";
    details["error"] = text;
    details["elapsedMs"] = ms_since(started);
    emit(sink, "download_failed", std::move(details));
    return fail(std::move(text));
  };

  // A copy, so the longer or shorter download timeout stays out of the offer, which is put back
  // afterwards.
  http::ClientConfig config = offer.client;
  config.timeout = offer.download_timeout;  // the whole transfer, body included
  auto client = http::Client::create(config);
  if (!client) return failed(client.error().message);
  http::Request get;
  get.url = offer.download_url;
  get.headers = offer.headers;
  if (!http::find_header(get.headers, "Accept"))
    get.headers.push_back({"Accept", "application/octet-stream"});

  std::string body;
  std::optional<std::uint64_t> total;
  long bad_status = 0;
  http::StreamHandler handler;
  handler.on_head = [&](const http::ResponseHead &head) {
    if (head.status < 200 || head.status > 299) {
      // Returning false ends the transfer before its body. The status is kept aside and tested
      // before the stream's own result, so the error names the status and not the broken-off
      // transfer.
      bad_status = head.status;
      return false;
    }
    if (auto length = http::find_header(head.headers, "content-length"))
      total = parse_content_length(*length);
    return true;
  };
  handler.on_body = [&](std::string_view chunk) {
    // Each chunk is recorded even without a progress sink, and the time passed is counted from the
    // start of the command.
    if (auto due = throttle.record(chunk.size(), total, Clock::now() - command_start);
        due && request.progress) {
      Json progress = Json::object();
      progress["downloaded"] = due->second;
      // An unknown total, from a missing or unparsable Content-Length, is sent as null.
      progress["total"] = due->first ? Json(*due->first) : Json();
      request.progress(progress);
    }
    body.append(chunk);
    return true;
  };
  auto head = client->stream(get, handler);
  if (bad_status != 0)
    return failed("`Download request failed with status: " + std::to_string(bad_status) + " " +
                  std::string(reason_phrase(bad_status)) + "`");
  if (!head) return failed(head.error().message);
  finished = true;
  emit(sink, "verification_started",
       Json{{"version", offer.version}, {"elapsedMs", ms_since(started)}});

  auto verified = desktop_update_cache::verify_package(offer.identity, body);
  if (!verified) {
    // Verification errors other than invalid UTF-8 are folded into one code.
    return failed(verified.error() == "update_signature_invalid_utf8"
                      ? "update_signature_invalid_utf8"
                      : "update_signature_verification_failed");
  }
  emit(sink, "download_verified",
       Json{{"version", offer.version},
            {"downloaded", body.size()},
            {"elapsedMs", ms_since(started)}});
  OSTREL_TRY(cache.store(*verified));
  emit(sink, "cache_ready", Json{{"version", offer.version}, {"downloaded", body.size()}});
  return ok();
}

}  // namespace

std::optional<std::pair<std::optional<std::uint64_t>, std::uint64_t>>
DownloadProgressThrottle::record(std::uint64_t chunk, std::optional<std::uint64_t> total,
                                 Duration now) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The count stops at the largest value instead of wrapping round to a small one.
  downloaded_ = chunk > kMax - downloaded_ ? kMax : downloaded_ + chunk;
  // A total of 0 does not count as complete, or the first empty chunk would look like the end.
  const bool complete = total && *total > 0 && downloaded_ >= *total;
  bool due = false;
  if (!last_) {
    due = true;
  } else if (now >= *last_ && now - *last_ >= std::chrono::seconds(1)) {
    due = true;
  } else {
    // With a total of 100, 40 bytes at 0 s are reported as the first message, 40 more at 0.5 s are
    // not, and the last 20 at 0.6 s are, because they complete the total. A further chunk at 0.7 s
    // stays silent, as completion was already reported.
    due = complete && !completion_emitted_;
  }
  if (!due) return std::nullopt;
  last_ = now;
  completion_emitted_ = complete;
  return std::make_pair(total, downloaded_);
}

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars takes no sign for an unsigned value and stops at the first other character, so
  // "-5", "10 " and "++5" all give nothing, as does a number too large for 64 bits.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Status download_desktop_update(DesktopUpdater &updater, const DownloadRequest &request) {
  if (!request.updater_enabled) return fail("update_disabled_for_brand");
  auto busy = OSTREL_TRY(BusyGuard::acquire(updater));
  // Unwrapped before the offer is taken, so a missing cache path leaves the offer in the updater.
  const auto cache_dir = OSTREL_TRY(Result<std::filesystem::path>(request.cache_dir));
  auto offer = OSTREL_TRY(take_pending(updater));
  DownloadProgressThrottle throttle;
  const auto start = Clock::now();
  // The result is held back instead of returned at once: the offer must go back first, or neither
  // a retry nor the install would find it.
  Status body = download_body(*offer, cache_dir, throttle, start, request);
  OSTREL_TRY(put_back_pending(updater, std::move(offer)));
  return body;
}

}  // namespace ostrel::desktop_updater
