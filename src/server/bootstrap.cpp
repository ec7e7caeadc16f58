/*
 * Runs the packaged server's bootstrap program, turns what it prints into a validated connection
 * and keeps that connection for later callers. bootstrap_locked is the outer step: it checks the
 * update flag, calls run_bootstrap and stores a success in the process-wide credential slot.
 * run_bootstrap wraps run_once, which does the spawning, waiting, reading and checking, and adds
 * the diagnostics and the process record. The lifecycle lock must already be held when the slot is
 * written, while the slot's own lock covers each single access to it.
 */
#include "server/bootstrap.hpp"

#include <sys/wait.h>

#include <csignal>
#include <system_error>

#include "diagnostics/startup_diagnostics.hpp"
#include "product/build_variant.hpp"
#include "product/server_homes.hpp"
#include "product/server_sync_commands.hpp"
#include "server/known_codes.hpp"
#include "server/messages.hpp"
#include "server/output_reader.hpp"
#include "server/server_processes.hpp"
#include "support/log.hpp"
#include "support/json/json.hpp"
#include "support/stop_scope.hpp"
#include "support/utf8.hpp"

namespace ostrel::veltan_server {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kLogTarget = "app_lib::veltan_server";

// Clamped at zero before the cast, since a negative count would become a huge unsigned number.
std::uint64_t elapsed_ms(Clock::time_point since) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Trailing slashes go first so that the join has exactly one: "gw//" and "gw" both give "gw/v1".
std::string gateway_for_child(std::string_view llm_gateway) {
  while (!llm_gateway.empty() && llm_gateway.back() == '/') llm_gateway.remove_suffix(1);
  return std::string(llm_gateway) + "/v1";
}

// How long one wait for the program may last: to the deadline, or a slice of
// it when a stop can come.
constexpr std::chrono::milliseconds kStopCheck{50};
// With a stop possible, 45 s left gives a 50 ms wait and 20 ms left gives 20 ms. Past the deadline
// the result is zero, not a negative duration.
Clock::duration wait_slice(Clock::time_point deadline, const std::stop_token &quit) {
  auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
  return quit.stop_possible() ? std::min<Clock::duration>(left, kStopCheck) : left;
}

// A requested directory is used as given; run_once refuses it when it is relative.
fs::path workspace_for(const BootstrapRequest &request, const fs::path &profile) {
  return request.directory ? fs::path(*request.directory) : profile / "workspace";
}

// The resolved path comes first and is added only when it differs from the given one, for example
// when the profile lies behind a link. If the path cannot be resolved, the list holds just the
// unresolved form.
std::vector<std::string> roundtable_roots(const fs::path &profile) {
  std::vector<std::string> roots;
  std::error_code ec;
  fs::path canonical = fs::canonical(profile, ec);
  if (!ec && canonical != profile)
    roots.push_back(support::lossy_path_text(canonical / "roundtable-workspaces"));
  roots.push_back(support::lossy_path_text(profile / "roundtable-workspaces"));
  return roots;
}

// Steps 1 to 13: the run itself, without the record.
Result<BootstrapConnection> run_once(const BootstrapRequest &request,
                                     const BootstrapSettings &settings) {
  std::error_code ec;
  // With the error_code overload an unreadable or absent path gives false instead of throwing, so
  // these cases share one message.
  if (!fs::is_regular_file(request.resources.program, ec) ||
      !fs::is_regular_file(request.resources.resources / "manifest.json", ec))
    return fail(branded(
        "{displayName} Server resources are missing. Rebuild the complete desktop package."));

  const fs::path profile = profile_root(request.home, request.account_id);
  const fs::path workspace = workspace_for(request, profile);
  if (!workspace.is_absolute() || !request.home.is_absolute())
    return fail(branded("{displayName} directories must be absolute paths"));
  // Missing parents are created too, and an existing directory is no error. This comes before the
  // spawn because the workspace is passed to the program.
  fs::create_directories(workspace, ec);
  if (ec) return fail(branded("Cannot prepare the {displayName} workspace"));

  platform::SpawnOptions options;
  options.program = request.resources.program;
  options.args = bootstrap_arguments(request, settings.endpoints, workspace);
  options.environment = platform::Environment::inherited();
  // Removed after the inherited environment is copied, so the child does not see these names while
  // this process keeps them.
  for (const auto &name : settings.foreign_home_env) options.environment.remove(name);
  if (auto diagnostics = startup_diagnostics::directory(request.home))
    options.environment.set("VELTAN_DIAGNOSTICS_DIR", diagnostics->string());
  options.stdin_mode = platform::Stdio::null;
  options.stdout_mode = platform::Stdio::pipe;
  // Standard error is discarded; the connection, or a JSON error, is taken from standard output
  // alone.
  options.stderr_mode = platform::Stdio::null;
  options.kill_on_drop = true;  // only reached on a path that already gave up on it

  auto child = platform::spawn(options);
  if (!child) return fail(branded("Cannot start packaged {displayName} Server"));
  support::UniqueFd out = child->take_stdout();
  if (!out) return fail(branded("Cannot read {displayName} Server connection"));
  // One byte above the limit lets the size check below tell a full response from an oversized one:
  // 131072 bytes pass, 131073 fail.
  OutputReader reader(std::move(out), kMaxConnectionBytes + 1);

  // The pidfd wakes us the moment the program exits. The application's quit
  // (the stop of the run time the bootstrap runs in) ends the wait as well.
  const auto deadline = Clock::now() + settings.limits.deadline;
  const auto quit = support::current_stop_token();
  // The result has three states: an error from the wait, an empty optional while the program still
  // runs, or its exit status. The loop goes on only in the second state, and only until the
  // deadline or a stop request.
  auto waited = child->wait_for(wait_slice(deadline, quit));
  while (waited && !*waited && Clock::now() < deadline && !quit.stop_requested())
    waited = child->wait_for(wait_slice(deadline, quit));
  if (!waited || !*waited) {
    (void)child->signal(SIGKILL);
    (void)child->wait();
    // The reader is stopped explicitly because killing the program does not close copies of the
    // pipe held by its descendants.
    reader.stop();
    return fail(branded("{displayName} Server bootstrap timed out or failed"));
  }
  const platform::ExitStatus status = **waited;

  // A server that inherited the pipe may hold it open: give the reader a
  // short grace for end of file, then take what the pipe already holds.
  const auto grace_end = std::min(deadline, Clock::now() + settings.limits.exit_grace);
  // The grace never passes the overall deadline: an exit at 44.8 s of 45 s leaves the reader 200
  // ms, not 500.
  if (!reader.wait_until(grace_end)) reader.stop();
  auto bytes = reader.finish();
  if (!bytes) return fail(branded("Cannot read {displayName} Server connection"));

  if (bytes->size() > kMaxConnectionBytes)
    return fail(branded("{displayName} Server connection response exceeded its size limit"));
  // The output goes along because a failing program may have printed a JSON error code. The size
  // check comes first, so oversized output is reported as such whatever the exit status.
  if (!status.success()) return fail(server_exit_error(status, *bytes));

  auto connection = parse_bootstrap_connection(*bytes);
  if (!connection)
    return fail(branded("{displayName} Server returned an invalid connection response"));
  OSTREL_TRY(validate_connection(*connection, request.account_id));
  // These roots are computed here and not read from the program's output. The program has finished
  // by now, so a profile directory it created can be resolved.
  connection->roundtable_workspace_roots = roundtable_roots(profile);
  return connection;
}

}  // namespace

// Uses the account from the connection; for a connection from run_once, validation has already
// matched it to the requested account.
void record_processes(const fs::path &home, const BootstrapConnection &connection) {
  // Without the record a later update falls back to the pids alone.
  if (auto recorded =
          record_server_processes(profile_root(home, connection.profile.account_id), connection);
      !recorded)
    log::warn(kLogTarget, "could not record the processes of the local server: {}",
              recorded.error());
}

// The limits are left at their defaults: 45 s for the run and 500 ms of grace.
BootstrapSettings default_bootstrap_settings() {
  BootstrapSettings settings;
  settings.foreign_home_env = build_variant::brand().foreign_home_env;
  settings.endpoints = effective_endpoints();
  return settings;
}

Status check_account_id(std::string_view account_id) {
  // The explicit length 3 matters: the literal starts with NUL, and without a length the set of
  // forbidden characters would be empty. The limit of 200 counts bytes, so non-ASCII UTF-8 text
  // reaches it with fewer characters.
  if (account_id.empty() || account_id.size() > 200 ||
      account_id.find_first_of(std::string_view("\0/\\", 3)) != std::string_view::npos)
    return fail(branded("Invalid {displayName} account"));
  return ok();
}

// Only builds the paths. Whether the files exist is checked by run_once at each run.
Result<ServerResources> resolve_server_resources(const Result<fs::path> &resource_dir) {
  if (!resource_dir) return fail(branded("Cannot locate packaged {displayName} resources"));
  ServerResources out;
  out.resources = *resource_dir / "veltan-server";
  out.program = out.resources / "bin" / "veltan-server";
  return out;
}

std::vector<std::string> bootstrap_arguments(const BootstrapRequest &request,
                                             const service_environment::ServiceEndpoints &endpoints,
                                             const fs::path &workspace) {
  std::vector<std::string> args = {"bootstrap",
                                   "--json",
                                   "--environment",
                                   "prod",
                                   "--service-url",
                                   endpoints.service,
                                   "--gateway-url",
                                   gateway_for_child(endpoints.llm_gateway),
                                   "--account",
                                   request.account_id,
                                   "--roundtable-avatar-mode",
                                   "real"};
  // The flag and its value are added together or not at all, so an absent endpoint does not shift
  // the arguments that follow.
  if (endpoints.mcp) {
    args.push_back("--mcp-url");
    args.push_back(*endpoints.mcp);
  }
  args.insert(args.end(), {"--resources", request.resources.resources.string(), "--home",
                           request.home.string(), "--directory", workspace.string()});
  return args;
}

// Decodes the raw wait status. The low seven bits hold the signal: 9 gives
// "VELTAN_SERVER_PROCESS_TERMINATED:9", and 139 (11 plus the core-dump bit 128) gives 11. A normal
// exit with code 3 is 0x0300, whose low bits are 0, so the code is taken from the next byte.
std::string server_exit_error(const platform::ExitStatus &status, std::string_view output) {
  const int raw = status.raw();
  const int low = raw & 0x7f;
  if (low >= 1 && low <= 126) return "VELTAN_SERVER_PROCESS_TERMINATED:" + std::to_string(low);
  auto parsed = support::json::parse(output);
  if (parsed && parsed->is_object()) {
    auto error = parsed->find("error");
    if (error != parsed->end() && error->is_object()) {
      auto code = error->find("code");
      // An unknown code is dropped in favour of the numeric text below, so free text from the
      // program does not become the error.
      if (code != error->end() && code->is_string() &&
          is_known_server_error_code(code->get_ref<const std::string &>()))
        return code->get<std::string>();
    }
  }
  // The -1 stands for low bits of 127, which are neither a normal exit nor a terminating signal.
  return "VELTAN_SERVER_BOOTSTRAP_EXITED:" + std::to_string(low == 0 ? (raw >> 8) & 0xff : -1);
}

std::string startup_record_code(std::string_view error) {
  return known_code_or(error, "SERVER_START_FAILED");
}

Result<BootstrapConnection> run_bootstrap(const BootstrapRequest &request,
                                          const BootstrapSettings &settings) {
  const auto started = Clock::now();
  auto result = run_once(request, settings);
  if (!result) {
    startup_diagnostics::record(request.home, "bootstrap", startup_record_code(result.error()),
                                elapsed_ms(started));
  } else if (const std::string *error = find_entry(result->readiness, "error")) {
    // A readiness error is recorded, but the connection is still returned as a success;
    // require_ready is the check that turns such a state into a failure.
    startup_diagnostics::record(request.home, "bootstrap", startup_record_code(*error),
                                elapsed_ms(started));
  }
  if (result) record_processes(request.home, *result);
  return result;
}

// A function-local static is built on first use, even when threads race for it, and every caller
// gets the same lock.
shell::AsyncMutex &lifecycle_lock() {
  static shell::AsyncMutex lock;
  return lock;
}

support::Poisonable<std::optional<CachedConnection>> &credential_connection() {
  static support::Poisonable<std::optional<CachedConnection>> slot;
  return slot;
}

// The flag is read with the lifecycle lock held, so a stop announced while the caller waited for
// the lock is still seen. A failed run returns before the cache is touched, and the earlier entry
// stays.
Result<BootstrapConnection> bootstrap_locked(const BootstrapRequest &request,
                                             const BootstrapSettings &settings,
                                             const std::atomic<bool> *services_stopping) {
  if (services_stopping != nullptr && services_stopping->load()) return fail("update_busy");
  auto connection = OSTREL_TRY(run_bootstrap(request, settings));
  remember_connection(request.home, connection);
  return connection;
}

void remember_connection(const std::filesystem::path &home, const BootstrapConnection &connection) {
  auto cache = credential_connection().lock();
  // Home and connection are replaced as one entry under the lock, so a reader does not see one
  // without the other.
  if (!cache.poisoned()) *cache = CachedConnection{home, connection};
}

void refresh_connection(const std::filesystem::path &home, const BootstrapConnection &connection) {
  auto cache = credential_connection().lock();
  if (cache.poisoned() || !cache->has_value()) return;
  auto &cached = **cache;
  // Both must match, since the slot holds a single entry that may belong to a different profile.
  // Only the connection is replaced.
  if (cached.home == home &&
      cached.connection.profile.account_id == connection.profile.account_id)
    cached.connection = connection;
}

}  // namespace ostrel::veltan_server
