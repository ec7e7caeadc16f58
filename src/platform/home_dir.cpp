/*
 * Resolves the home directory by asking two replaceable lookups in turn and taking the first
 * non-empty answer. The system lookups are plugged in by the overloads without parameters, and the
 * absolute variants check the result of the same search.
 */
#include "platform/home_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ostrel::platform {
namespace {

// Starts with the suggested buffer size, or 16384 bytes when sysconf gives none, and doubles it on
// ERANGE. From 16384, six doublings reach the 1 MiB limit; ERANGE at that size ends as none.
std::optional<std::filesystem::path> user_database_home() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd *found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  // getpwuid_r returns 0 with a null result when the user has no entry, so both have to be
  // checked.
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    return std::nullopt;
  // pw_dir points into the local buffer; the path copies it before the buffer goes.
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

HomeSources system_home_sources() {
  return HomeSources{[]() -> std::optional<std::string> {
                       const char *home = std::getenv("HOME");
                       if (home == nullptr) return std::nullopt;
                       return std::string(home);
                     },
                     user_database_home};
}

Result<std::filesystem::path> home_dir(const HomeSources &sources) {
  if (auto home = sources.home_variable(); home && !home->empty())
    return std::filesystem::path(*home);
  if (auto entry = sources.user_database(); entry && !entry->empty()) return *entry;
  return fail("could not determine the home directory");
}

Result<std::filesystem::path> home_dir() { return home_dir(system_home_sources()); }

// A relative HOME is an error here and does not fall back to the user database.
Result<std::filesystem::path> absolute_home_dir(const HomeSources &sources) {
  auto home = OSTREL_TRY(home_dir(sources));
  if (!home.is_absolute())
    return fail("the home directory " + home.string() + " is not an absolute path");
  return home;
}

Result<std::filesystem::path> absolute_home_dir() {
  return absolute_home_dir(system_home_sources());
}

}  // namespace ostrel::platform
