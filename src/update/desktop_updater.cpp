/*
 * Asks the update service for a release newer than the running one and turns the answer into a
 * pending offer that can be taken and put back. A check makes its cheap refusals first, takes the
 * busy flag, sends one request, reports the outcome to diagnostics, and then settles the pending
 * slot and the package cache. The slot is shared, so it is reached through its lock. A failed
 * request or a refused manifest leaves both the slot and the cache as they were.
 */
#include "update/desktop_updater.hpp"

#include <algorithm>
#include <charconv>
#include <regex>

#include "product/version.hpp"

namespace ostrel::desktop_updater {
namespace {

// Stands in for the body whenever no summary was made, including when no response came, so raw
// response text does not reach diagnostics.
constexpr std::string_view kBodyHidden = "[response body not exposed by the updater]";
constexpr std::chrono::seconds kCheckTimeout{30};

struct PlatformRow {
  std::string_view os, arch, path;
};
// For a pair not listed here the check ends quietly with no update. The path has its own name for
// the system: macos is asked for as darwin.
constexpr PlatformRow kPlatforms[] = {
    {"macos", "aarch64", "darwin/aarch64"},
    {"windows", "x86_64", "windows/x86_64"},
};

// Empty text is not a number, which lets compare_identifiers take size() - 1 of a numeric part
// without wrapping.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty parts: an empty string gives one, and "a..b" gives three.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

// Identifier-wise precedence: numeric below alphanumeric, numbers by value,
// text by bytes, a shorter list first when it is a prefix.
int compare_identifiers(std::string_view a, std::string_view b) {
  auto pa = split_dots(a), pb = split_dots(b);
  for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    bool na = all_digits(pa[i]), nb = all_digits(pb[i]);
    if (na && nb) {
      // Leading zeros go but the last digit stays, so "000" becomes "0". Comparing length and then
      // text orders numbers of any size without overflow: "007" against "10" becomes "7" against
      // "10", and the shorter one is lower.
      auto ta = pa[i].substr(std::min(pa[i].find_first_not_of('0'), pa[i].size() - 1));
      auto tb = pb[i].substr(std::min(pb[i].find_first_not_of('0'), pb[i].size() - 1));
      if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
      if (int c = ta.compare(tb)) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (int c = pa[i].compare(pb[i])) {
      return c < 0 ? -1 : 1;
    }
  }
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

// Semantic versioning gives build metadata no rank, but here it breaks ties, so a rebuild can
// count as newer: 1.2.0-rc.1 is below 1.2.0, which is below 1.2.0+1.
int compare_versions(const product::Version &a, const product::Version &b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A pre-release ranks below the plain version, while build metadata, further down, ranks above
  // it; the two tests return opposite signs on purpose.
  if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre_release, b.pre_release)) return c;
  if (a.build_metadata.empty() != b.build_metadata.empty())
    return a.build_metadata.empty() ? -1 : 1;
  return compare_identifiers(a.build_metadata, b.build_metadata);
}

// Checks the form and the range of each field. A second of 60 passes, as leap seconds need, and a
// space may stand in place of the T.
bool is_rfc3339(const std::string &text) {
  static const std::regex kPattern(
      R"(\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])[Tt ]([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)(\.\d+)?([Zz]|[+-]([01]\d|2[0-3]):[0-5]\d))");
  return std::regex_match(text, kPattern);
}

// Null covers a value that is not an object, a missing key and a member of another type. The
// pointer leads into the object and lasts only as long as it does.
const Json *string_member(const Json &object, const char *key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Refuses control characters other than tab; a carriage return or line feed in a token could
// otherwise start a header of its own. The cast keeps bytes above 127 from turning negative and
// being taken for controls.
bool header_value_allowed(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c < 32 && c != '\t') || c == 127;
  });
}

std::string trim(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

void send(const CheckRequest &request, std::string_view event, Json details) {
  if (request.diagnostics) request.diagnostics(event, std::move(details));
}

// What the release manifest gives for one target.
struct Offer {
  std::string version, url, signature;
};

// Our updater's manifest: {version, notes?, pub_date?, url, signature} or
// {version, notes?, pub_date?, platforms: {"<os>-<arch>": {url, signature}}}.
Result<std::optional<Offer>> read_offer(const Json &manifest, const CheckRequest &request,
                                        std::optional<Json> &summary) {
  const Json *version = string_member(manifest, "version");
  if (version == nullptr) return fail("the release manifest has no version");
  // Made before the version is judged, so the response event can show what the service sent even
  // when the manifest is refused below.
  summary = release_summary(manifest);
  if (!product::parse_version(version->get<std::string>()))
    return fail("the release manifest's version is not a semantic version");
  // Comes before the package lookup, so a release that is not newer is no error even when it lacks
  // a package for this target.
  if (!is_newer(version->get<std::string>(), request.current_version))
    return std::optional<Offer>();
  // The version is read from the top level in both forms; only the url and signature move to the
  // target's entry. Once platforms is present, a top-level url is not used.
  const Json *entry = &manifest;
  if (manifest.contains("platforms")) {
    const auto &platforms = manifest["platforms"];
    auto key = request.platform.target();
    if (!platforms.is_object() || !platforms.contains(key))
      return fail("the release has no package for target " + key);
    entry = &platforms[key];
  }
  const Json *url = string_member(*entry, "url");
  const Json *signature = string_member(*entry, "signature");
  if (url == nullptr || signature == nullptr)
    return fail("the release manifest has no package url or signature");
  return std::optional<Offer>(
      Offer{version->get<std::string>(), url->get<std::string>(), signature->get<std::string>()});
}

}  // namespace

Result<std::optional<support::Url>> update_endpoint(std::string_view base_url, std::string_view os,
                                                    std::string_view arch) {
  const PlatformRow *row = nullptr;
  for (const auto &r : kPlatforms)
    if (r.os == os && r.arch == arch) row = &r;
  // Answered before the base URL is looked at, so an unsupported platform does not report a bad
  // URL.
  if (row == nullptr) return std::optional<support::Url>();
  auto url = support::parse_url(base_url);
  if (!url) return fail("update_service_url_invalid");
  // Only the path is replaced below, so credentials, a query or a fragment would be carried into
  // the endpoint. The request bears an access token, hence https alone.
  if (url->scheme() != "https" || !url->username().empty() || !url->password().empty() ||
      url->query() || url->fragment())
    return fail("update_service_url_invalid");
  // A base path of "/app/" becomes "/app" and then "/app/api/v2/desktop/updates/darwin/aarch64",
  // with no doubled slash.
  std::string path = url->path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += "/api/v2/desktop/updates/";
  path += row->path;
  url->set_path(path);
  return std::optional<support::Url>(std::move(*url));
}

// Drops the parts of a URL that can carry credentials or signed tokens, on a copy, so the caller's
// URL still works for requests.
std::string diagnostic_url(const support::Url &url) {
  support::Url copy = url;
  copy.set_query(std::nullopt);
  copy.set_fragment(std::nullopt);
  copy.set_username("");
  copy.set_password("");
  return copy.href();
}

std::string diagnostic_url(std::string_view url) {
  auto parsed = support::parse_url(url);
  // A fixed text, since input that does not parse cannot be stripped of its secrets.
  if (!parsed) return "[invalid url]";
  return diagnostic_url(*parsed);
}

bool is_newer(std::string_view release, std::string_view running) {
  auto a = product::parse_version(release);
  auto b = product::parse_version(running);
  // A version that does not parse, on either side, means no update rather than an error.
  if (!a || !b) return false;
  return compare_versions(*a, *b) > 0;
}

// The same five keys are present whatever the manifest holds, with null for what is missing or
// malformed, except signature, which is always one of two fixed texts.
Json release_summary(const Json &manifest) {
  Json summary = Json::object();
  const Json *version = string_member(manifest, "version");
  summary["version"] = version != nullptr ? *version : Json();
  const Json *notes = string_member(manifest, "notes");
  summary["notes"] = notes != nullptr ? *notes : Json();
  const Json *date = string_member(manifest, "pub_date");
  summary["pub_date"] = date != nullptr && is_rfc3339(date->get<std::string>()) ? *date : Json();
  // With platforms present the top-level url is not the package's, so the summary shows null for
  // it.
  bool single = !manifest.contains("platforms");
  const Json *url = string_member(manifest, "url");
  summary["url"] =
      single && url != nullptr ? Json(diagnostic_url(url->get<std::string>())) : Json();
  const Json *signature = string_member(manifest, "signature");
  summary["signature"] =
      single && url != nullptr && signature != nullptr && !signature->get<std::string>().empty()
          ? "[redacted]"
          : "[missing or non-dynamic response]";
  return summary;
}

Result<BusyGuard> BusyGuard::acquire(DesktopUpdater &updater) {
  bool expected = false;
  // Test and set are one atomic step, so of two checks starting together just one gets the guard
  // and the other is told "update_busy".
  if (!updater.busy.compare_exchange_strong(expected, true)) return fail("update_busy");
  return BusyGuard(&updater.busy);
}

Result<std::shared_ptr<PendingUpdate>> take_pending(DesktopUpdater &updater) {
  auto slot = updater.pending.lock();
  if (!slot) return fail(std::string(kPoisoned));
  if (!*slot) return fail("update_missing");
  // Leaves the slot empty, so a second taker gets "update_missing" until an offer is put back or a
  // new check finds one.
  return std::exchange(*slot, nullptr);
}

// Replaces whatever the slot holds by then, including an offer set since the take.
Status put_back_pending(DesktopUpdater &updater, std::shared_ptr<PendingUpdate> offer) {
  auto slot = updater.pending.lock();
  if (!slot) return fail(std::string(kPoisoned));
  *slot = std::move(offer);
  return ok();
}

Result<Json> check_desktop_update(DesktopUpdater &updater, const CheckRequest &request) {
  // A null answer stands for a disabled updater, an unsupported platform and no newer release
  // alike.
  if (!request.updater_enabled) return Json();
  if (trim(request.access_token).empty()) return fail("update_login_required");
  auto endpoint =
      OSTREL_TRY(update_endpoint(request.service_url, request.platform.os, request.platform.arch));
  if (!endpoint) {
    send(request, "skipped",
         Json{{"reason", "unsupported_platform"},
              {"os", request.platform.os},
              {"arch", request.platform.arch}});
    return Json();
  }
  // Held to the end of the call, so it covers the request and the cache work too. The refusals
  // above come first and do not need it.
  auto busy = OSTREL_TRY(BusyGuard::acquire(updater));
  const auto cache_dir = OSTREL_TRY(Result<std::filesystem::path>(request.cache_dir));
  const auto public_key = OSTREL_TRY(Result<std::string>(request.public_key));

  // check_release
  std::string authorization = "Bearer " + request.access_token;
  if (!header_value_allowed(authorization)) return fail("update_token_invalid");
  if (endpoint->host().empty()) return fail("update_service_url_invalid");

  // A copy, so the short timeout and the redirect rule apply to this check only; the pending offer
  // keeps the caller's settings for the download.
  http::ClientConfig config = request.client;
  config.timeout = kCheckTimeout;
  config.redirects.follow = false;  // the status learnt is the update service's own
  auto client = http::Client::create(config);
  if (!client) return fail(client.error().message);

  // The endpoint can be reported whole because update_endpoint has refused credentials and
  // queries.
  send(request, "request", Json{{"method", "GET"}, {"url", endpoint->href()}});
  const auto started = std::chrono::steady_clock::now();
  http::Request get;
  get.url = endpoint->href();
  get.headers = {{"Authorization", authorization}, {"Accept", "application/json"}};
  // A manifest is small; the limit of 1 MiB bounds what a response can make the client hold.
  get.max_body_bytes = 1 << 20;
  auto response = client->send(get);

  // 0 means that no response arrived, and it is reported as null.
  unsigned status = response.ok() ? static_cast<unsigned>(response->status) : 0;
  std::optional<Json> summary;
  // Starts as success without an offer, which is what a 204 leaves in place.
  Result<std::optional<Offer>> offer = std::optional<Offer>();
  if (!response.ok()) {
    offer = fail(response.error().message);
  } else if (status == 204) {
    // no release
  } else if (status < 200 || status > 299) {
    offer = fail("update check failed with status " + std::to_string(status));
  } else {
    auto manifest = support::json::parse(response->body);
    if (!manifest)
      offer = fail("the release manifest is not valid JSON");
    else
      offer = read_offer(*manifest, request, summary);
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);

  const char *outcome = !offer.ok()     ? "failed"
                        : *offer        ? "update_available"
                        : status == 204 ? "no_release"
                                        : "up_to_date";
  // data() is used as a C string, which holds because the view covers a whole literal and so ends
  // in a null byte.
  const char *body_kind = summary         ? "parsed_release_summary"
                          : status == 204 ? "empty"
                                          : kBodyHidden.data();
  Json details = Json::object();
  details["status"] = status == 0 ? Json() : Json(status);
  details["elapsedMs"] = elapsed.count();
  details["outcome"] = outcome;
  details["bodyKind"] = body_kind;
  details["body"] = summary ? *summary : Json();
  // Sent before the returns below, so failed checks are reported as well.
  send(request, "response", std::move(details));

  // The status outranks the offer's own message: a 503 ends as "update_check_http_503". Redirects
  // are not followed, so a 302 ends here too.
  if (status != 0 && (status < 200 || status > 299))
    return fail("update_check_http_" + std::to_string(status));
  if (!offer.ok()) return fail(offer.error());

  desktop_update_cache::UpdateCache cache(cache_dir);
  // Nothing newer means that an earlier offer and its cached package are out of date, so both are
  // dropped.
  if (!offer->has_value()) {
    {
      auto slot = updater.pending.lock();
      if (!slot) return fail(std::string(kPoisoned));
      slot->reset();
    }
    OSTREL_TRY(cache.clear());
    return Json();
  }

  const Offer &found = **offer;
  auto pending = std::make_shared<PendingUpdate>();
  pending->version = found.version;
  pending->current_version = request.current_version;
  pending->target = request.platform.target();
  pending->download_url = found.url;
  pending->signature = found.signature;
  pending->headers.clear();
  pending->download_timeout = std::chrono::seconds(1800);
  pending->client = request.client;
  // The values follow the field order of ArtifactIdentity. All six are strings, so a swapped pair
  // would still compile but give another id and miss the cache.
  pending->identity = {found.version,         pending->target, request.platform.os,
                       request.platform.arch, found.signature, public_key};
  bool ready = false;
  // Hashes the whole cached package, so it runs without the slot's lock. A failure is reported but
  // does not fail the check: the offer stands with ready false.
  auto cached = cache.load(pending->identity);
  if (cached.ok()) {
    ready = cached->has_value();
  } else {
    send(request, "cache_rejected", Json{{"version", found.version}, {"error", cached.error()}});
  }
  Json answer = Json::object();
  answer["version"] = found.version;
  answer["currentVersion"] = request.current_version;
  answer["artifactId"] = pending->identity.id();
  answer["ready"] = ready;
  {
    // The offer is published only once it is complete, so a taker cannot see it half filled.
    auto slot = updater.pending.lock();
    if (!slot) return fail(std::string(kPoisoned));
    *slot = std::move(pending);
  }
  return answer;
}

}  // namespace ostrel::desktop_updater
