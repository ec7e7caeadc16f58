/*
 * Writes and reads the JSON marker of an install tree, and decides from it whether a folder may be
 * replaced. check_install_tree() rests on read_install_marker(), which turns each failure into a
 * short text that the check then wraps in a message naming the folder. No state is kept between
 * calls.
 */
#include "update/install_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/json/json.hpp"
#include "support/unique_fd.hpp"

namespace ostrel::desktop_updater {
namespace {

constexpr off_t kMaxMarkerBytes = 64 * 1024;

}  // namespace

std::string install_marker_text(const InstallMarker &marker) {
  support::json::Value value = support::json::Value::object();
  value["identifier"] = marker.identifier;
  value["version"] = marker.version;
  return support::json::write_pretty(value);
}

Result<InstallMarker> read_install_marker(const std::filesystem::path &tree) {
  const auto path = tree / kInstallMarkerName;
  // O_NOFOLLOW refuses a marker that is itself a symbolic link. O_NONBLOCK keeps the open from
  // hanging on a FIFO, which the regular-file test below then rejects.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return fail("no install marker");
    return fail(std::strerror(errno));
  }
  support::UniqueFd owner(fd);
  struct stat st {};
  // Asked of the open descriptor, not of the path, so the type and size belong to the very file
  // that is read.
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (st.st_size > kMaxMarkerBytes) return fail("too large");
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // A file that shrank after fstat() ends the loop early; this cuts off the zero bytes left over.
  text.resize(got);
  auto value = support::json::parse(text);
  if (!value) return fail(value.error());
  if (!value->is_object()) return fail("not a JSON object");
  InstallMarker marker;
  for (auto [key, field] :
       {std::pair{"identifier", &marker.identifier}, std::pair{"version", &marker.version}}) {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) return fail(std::string("no string `") + key + "`");
    *field = it->get<std::string>();
  }
  return marker;
}

Status check_install_tree(const std::filesystem::path &tree, std::string_view identifier) {
  const std::string where = tree.string();
  auto marker = read_install_marker(tree);
  if (!marker) {
    // Told apart by its text, so this string and the one read_install_marker() gives for ENOENT
    // must change together.
    if (marker.error() == "no install marker")
      return fail("update_install_unsupported: " + where + " holds no install marker (" +
                  std::string(kInstallMarkerName) +
                  "), so it is not an install tree that an update may replace");
    return fail("update_install_unsupported: the install marker in " + where +
                " cannot be read: " + marker.error());
  }
  if (marker->identifier != identifier)
    return fail("update_install_unsupported: the install marker in " + where + " names " +
                marker->identifier + ", not " + std::string(identifier));
  return ok();
}

}  // namespace ostrel::desktop_updater
