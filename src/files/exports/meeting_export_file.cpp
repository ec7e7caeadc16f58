/*
 * Validates the folder, size and date before touching the disk, then creates a file under a free
 * name and writes the minutes to it. sanitize_title and is_meeting_date together shape the file
 * name. A failed write or sync removes the new file, so no partial export stays under that name.
 */
#include "files/exports/meeting_export_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "files/text_rules.hpp"
#include "support/fs/exclusive_file.hpp"
#include "support/sys_error.hpp"

namespace ostrel::meeting_export_file {

namespace fs = std::filesystem;

std::string sanitize_title(std::string_view title) {
  // Trimming follows the 160-byte cut, because the cut itself can leave a space or full stop at
  // the end.
  std::string name = files::trim_spaces_and_dots(
      files::sanitize_name_chars(title, std::string::npos, 160));
  return name.empty() ? "meeting" : name;
}

// Checks the shape only, so "2024-99-99" passes; what matters here is that no path separator
// reaches the file name.
bool is_meeting_date(std::string_view date) {
  if (date == "undated") return true;
  if (date.size() != 10) return false;
  for (std::size_t i = 0; i < date.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

Result<fs::path> save_markdown(const std::string &directory, std::string_view title,
                               std::string_view date, std::string_view markdown) {
  std::error_code error;
  fs::path dir(directory);
  if (!dir.is_absolute() || !fs::is_directory(dir, error))
    return fail("Export directory is unavailable");
  if (markdown.size() > kMaxMinutesBytes) return fail("Meeting minutes exceed export size limit");
  if (!is_meeting_date(date)) return fail("Invalid meeting date");

  std::string stem = sanitize_title(title) + "-" + std::string(date);
  auto file = support::create_exclusive_numbered(dir, support::paren_numbered(stem, ".md"),
                                                 kLastNumber, 0666);
  if (!file.ok()) {
    // EEXIST comes back only when the numbered names up to kLastNumber are taken.
    if (file.error_number == EEXIST) return fail("Too many files with the same meeting name");
    return fail("Unable to export meeting minutes: " + support::errno_text(file.error_number));
  }
  // Takes the error number as an argument, since closing and unlinking may change errno.
  auto remove_with = [&](int number) {
    file.fd.reset();
    ::unlink(file.path.c_str());
    return fail("Unable to write meeting minutes: " + support::errno_text(number));
  };
  std::size_t done = 0;
  while (done < markdown.size()) {
    ssize_t n = ::write(file.fd.get(), markdown.data() + done, markdown.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return remove_with(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(file.fd.get()) != 0) {
    if (errno != EINTR) return remove_with(errno);
  }
  return file.path;
}

}  // namespace ostrel::meeting_export_file
