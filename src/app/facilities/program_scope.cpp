/*
 * Decides which program an execute call may run, with which arguments, and which addresses may be
 * opened. resolve_execute gathers the allow and deny entries of the scopes, lets a denial win,
 * takes the first allowed entry of the name, and then has program_path find the executable and
 * fit_args compare the arguments. Argument validators and the address pattern share regex_matches.
 * Nothing is kept between calls.
 */
#include "app/facilities/program_scope.hpp"

#include <sys/stat.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <memory>

#include "support/utf8.hpp"

namespace ostrel::facilities {
namespace {

using shell::Json;

// Programs named without a path are looked up here, never in PATH.
const std::vector<std::filesystem::path> kProgramDirs = {"/bin", "/usr/bin"};

// With whole set, the expression must cover the entire text; otherwise a match anywhere will do:
// \d+ rejects "12a" in the first case and accepts it in the second. Invalid UTF-8 is refused up
// front because the conversion would put replacement characters in its place, and the expression
// would then judge a text other than the one passed on.
Result<bool> regex_matches(const std::string &expression, const std::string &text, bool whole) {
  if (!support::is_valid_utf8(text)) return fail("the argument is not valid UTF-8");
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), 0, parse_error, status));
  if (U_FAILURE(status)) return fail("invalid validator expression " + expression);
  icu::UnicodeString subject = icu::UnicodeString::fromUTF8(text);
  // The matcher refers to pattern and subject without copying them, so both are named locals that
  // outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(subject, status));
  if (U_FAILURE(status)) return fail("invalid validator expression " + expression);
  bool matched = whole ? matcher->matches(status) : matcher->find(0, status);
  if (U_FAILURE(status)) return fail("the validator could not be applied");
  return matched;
}

// Stores pointers into scope, not copies, so the JSON has to outlive both vectors.
void collect(const Json &scope, std::vector<const Json *> &allow, std::vector<const Json *> &deny) {
  if (!scope.is_object()) return;
  if (scope.contains("allow") && scope["allow"].is_array())
    for (const auto &entry : scope["allow"]) allow.push_back(&entry);
  if (scope.contains("deny") && scope["deny"].is_array())
    for (const auto &entry : scope["deny"]) deny.push_back(&entry);
}

bool named(const Json *entry, const std::string &name) {
  return entry->is_object() && entry->contains("name") && (*entry)["name"] == name;
}

// An absolute path is returned without looking at the disk. A bare name such as "ls" is tried as
// /bin/ls and then /usr/bin/ls; "bin/ls" is neither and fails.
Result<std::filesystem::path> program_path(const std::string &cmd) {
  std::filesystem::path path(cmd);
  if (path.is_absolute()) return path;
  if (cmd.empty() || cmd.find('/') != std::string::npos)
    return fail("the program entry's command " + cmd + " is neither a name nor an absolute path");
  for (const auto &dir : kProgramDirs) {
    auto candidate = dir / path;
    struct stat st {};
    // The file type is checked as well because directories can carry the execute bit too.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return fail("program " + cmd + " not found");
}

// An entry without args accepts no arguments at all, since the counts must be equal.
Result<std::vector<std::string>> fit_args(const Json &entry, const std::vector<std::string> &args) {
  const Json empty = Json::array();
  const Json &list = entry.contains("args") ? entry["args"] : empty;
  if (!list.is_array()) return fail("the program entry's arguments are not a list");
  if (args.size() != list.size())
    return fail("expected " + std::to_string(list.size()) + " arguments, got " +
                std::to_string(args.size()));
  for (std::size_t i = 0; i < list.size(); ++i) {
    // A program receives its arguments as C strings, which end at the first NUL, so it would see
    // less than what was checked here.
    if (args[i].find('\0') != std::string::npos)
      return fail("argument " + std::to_string(i + 1) + " contains a NUL character");
    const Json &allowed = list[i];
    if (allowed.is_string()) {
      if (args[i] != allowed.get<std::string>())
        return fail("argument " + std::to_string(i + 1) + " must be " + allowed.get<std::string>());
      continue;
    }
    if (!allowed.is_object() || !allowed.contains("validator") || !allowed["validator"].is_string())
      return fail("the program entry's argument " + std::to_string(i + 1) + " is malformed");
    bool raw = allowed.contains("raw") && allowed["raw"] == true;
    const std::string expression = allowed["validator"].get<std::string>();
    bool matched = OSTREL_TRY(regex_matches(expression, args[i], !raw));
    if (!matched)
      return fail("argument " + std::to_string(i + 1) + " does not match the validator " +
                  expression);
  }
  return args;
}

}  // namespace

Result<ProgramRun> resolve_execute(const Json &scopes, const std::string &name,
                                   const std::vector<std::string> &args, bool sidecar) {
  std::vector<const Json *> allow, deny;
  if (scopes.is_object() && scopes.contains("command_scopes"))
    for (const auto &scope : scopes["command_scopes"]) collect(scope, allow, deny);
  if (scopes.is_object() && scopes.contains("global_scope"))
    collect(scopes["global_scope"], allow, deny);

  // Deny entries are searched before allow entries, so a name found in both is refused whichever
  // scope it came from.
  for (const Json *entry : deny)
    if (named(entry, name)) return fail("program " + name + " is denied by the execute scope");
  const Json *entry = nullptr;
  // The first entry wins. Command scopes were collected before the global one, so theirs takes
  // effect when both allow the same name.
  for (const Json *candidate : allow)
    if (named(candidate, name)) {
      entry = candidate;
      break;
    }
  if (!entry) return fail("program " + name + " is not allowed by the execute scope");

  bool entry_sidecar = entry->contains("sidecar") && (*entry)["sidecar"] == true;
  if (entry_sidecar) return fail("sidecar programs are not carried by this shell");
  if (sidecar) return fail("program " + name + " is not a sidecar");
  if (!entry->contains("cmd") || !(*entry)["cmd"].is_string())
    return fail("the program entry " + name + " names no command");

  ProgramRun run;
  run.program = OSTREL_TRY(program_path((*entry)["cmd"].get<std::string>()));
  run.args = OSTREL_TRY(fit_args(*entry, args).with_context("program " + name));
  return run;
}

// A search is enough because ^ ties it to the start. \w+ can give characters back to .+, so
// "tel:12" passes, while "tel:1" has nothing left for .+ and fails. A matching error, such as on
// invalid UTF-8, counts as not allowed.
bool open_allowed(const std::string &address) {
  auto matched = regex_matches("^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+", address, false);
  return matched && *matched;
}

}  // namespace ostrel::facilities
