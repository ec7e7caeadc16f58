/*
 * Posts a refresh request to the local runtime once Skills have been published, and turns the
 * outcome into a value. The endpoint and the ticket secret come from the runtime control store
 * under the runtime home. An inner step returns the first error it meets; the public function logs
 * that error and stores it in the result, so installation can carry on.
 */
#include "workbench/sidecars/skills_refresh.hpp"

#include "product/build_variant.hpp"
#include "server/runtime_control_store.hpp"
#include "server/runtime_ticket.hpp"
#include "support/http/client.hpp"
#include "support/log.hpp"
#include "support/result.hpp"
#include "workbench/sidecars/sidecar_handle.hpp"
#include "workbench/sidecars/sidecar_health.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

// "503 Service Unavailable"; the number alone for a status without a phrase.
std::string status_line(long status) {
  static const std::pair<long, const char *> phrases[] = {
      {400, "Bad Request"},         {401, "Unauthorized"},        {403, "Forbidden"},
      {404, "Not Found"},           {405, "Method Not Allowed"},  {408, "Request Timeout"},
      {409, "Conflict"},            {410, "Gone"},                {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},   {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"},         {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {300, "Multiple Choices"},    {301, "Moved Permanently"},   {302, "Found"},
      {303, "See Other"},           {304, "Not Modified"},        {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
  };
  for (const auto &[code, phrase] : phrases)
    if (code == status) return std::to_string(status) + " " + phrase;
  return std::to_string(status);
}

Status request_refresh(const std::filesystem::path &runtime_home) {
  const std::string &name = build_variant::brand().display_name;
  auto store = runtime_control_store::at_root(runtime_home);
  // A failed read passes its own error on, while an endpoint that is merely absent gets the text
  // below.
  auto endpoint = OSTREL_TRY(store.read_endpoint());
  if (!endpoint) return fail(name + " Runtime endpoint is not available");
  if (!endpoint->base_url) return fail(name + " Runtime endpoint has no base URL");

  support::http::ClientConfig config;
  config.timeout = kSkillRefreshTimeout;
  // The runtime is local, so a proxy configured for outside traffic must not receive this request
  // or its ticket.
  config.proxy.mode = support::http::ProxyMode::None;
  auto client = support::http::Client::create(std::move(config));
  if (!client) return fail("failed to create Runtime Skill refresh client: " + client.error().message);

  support::http::Request request;
  request.method = "POST";
  request.url = join_url_path(*endpoint->base_url, "/v1/skills/refresh");
  // A ticket is issued for each request under this scheme; with another scheme the request goes
  // out without an Authorization header.
  if (endpoint->auth_scheme == "runtime_ticket") {
    auto auth = OSTREL_TRY(store.ensure_auth());
    auto ticket = OSTREL_TRY(runtime_auth::issue_ticket(auth.shared_secret, runtime_auth::TicketRequest{}));
    request.headers.push_back({"Authorization", "Bearer " + ticket});
  }
  auto response = client->send(request);
  if (!response) return fail("failed to request " + name + " Runtime Skill catalog refresh: " + response.error().message);
  // Only 2xx counts as success: 204 passes, while 304 fails with "304 Not Modified" in the text.
  if (response->status < 200 || response->status > 299)
    return fail(name + " Runtime Skill catalog refresh failed with status " + status_line(response->status));
  return ok();
}

}  // namespace

std::optional<SkillCatalogRefresh> refresh_runtime_skill_catalog(
    const std::filesystem::path &runtime_home, bool published_skills) {
  if (!published_skills) return std::nullopt;
  SkillCatalogRefresh refresh;
  // Taken before the request, so the time marks the start of the attempt, up to the 10 s time-out
  // earlier than its end.
  refresh.updated_at = runtime_control_store::current_timestamp();
  // The error stops here: callers see "failed" with its text, not a failed Result.
  if (auto sent = request_refresh(runtime_home); !sent) {
    log::warn(kLogTarget, "failed to refresh Veltan Runtime Skill catalog after Workbench install: {}", sent.error());
    refresh.status = "failed";
    refresh.error = sent.error();
  } else {
    refresh.status = "synced";
  }
  return refresh;
}

}  // namespace ostrel::workbench_sidecar_installer
