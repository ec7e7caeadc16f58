/*
 * Builds the names of save temporaries and reads them back to tell whether their writer still
 * runs. The process's own identity, looked up in /proc, stamps new names and is also what old ones
 * are compared with. writer_in parses the layout that save_temp_name writes, so a change to one
 * must be made in the other. The sweep hands both name tests and the age limit to the shared
 * remover.
 */
#include "files/save_temps.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/proc_stat.hpp"
#include "support/crypto.hpp"
#include "support/stale_temps.hpp"

namespace ostrel::files {
namespace {

constexpr std::string_view kPrefix = ".ostrel-save-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomChars = 6;
constexpr std::size_t kBootIdChars = 32;
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct Writer {
  std::string boot_id;
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
};

// This process as a writer; none without /proc, and then names carry none.
const std::optional<Writer> &this_writer() {
  // Initialised once, on first use, and a failed lookup is kept too: the process then writes names
  // of the older form until it ends.
  static const std::optional<Writer> writer = []() -> std::optional<Writer> {
    auto boot = platform::boot_id();
    auto stat = platform::read_proc_stat(::getpid());
    if (!boot || !stat) return std::nullopt;
    return Writer{*boot, stat->pid, stat->start_ticks};
  }();
  return writer;
}

template <class T>
bool parse_digits(std::string_view text, T &out) {
  // Twenty digits is the length of the largest 64-bit value, 18446744073709551615; from_chars
  // itself refuses what overflows. With leading zeros barred, each number has one spelling.
  if (text.empty() || text.front() == '0' || text.size() > 20) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool random_part(std::string_view text) {
  return text.size() == kRandomChars && std::all_of(text.begin(), text.end(), [](char c) {
           return kAlphabet.find(c) != std::string_view::npos;
         });
}

// "-<boot id>-<pid>-<start ticks>" after the random part of a name of the
// newer form; none for the older form or anything else.
std::optional<Writer> writer_in(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  name.remove_suffix(kSuffix.size());
  // The 4 is the shortest tail, "-1-1", so at least 6 + 1 + 32 + 4 = 43 characters remain and the
  // fixed indexes used here and below stay in range.
  if (name.size() < kRandomChars + 1 + kBootIdChars + 4 || !random_part(name.substr(0, kRandomChars)) ||
      name[kRandomChars] != '-')
    return std::nullopt;
  name.remove_prefix(kRandomChars + 1);
  Writer writer;
  writer.boot_id = std::string(name.substr(0, kBootIdChars));
  if (!std::all_of(writer.boot_id.begin(), writer.boot_id.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) ||
      name[kBootIdChars] != '-')
    return std::nullopt;
  name.remove_prefix(kBootIdChars + 1);
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || !parse_digits(name.substr(0, dash), writer.pid) || writer.pid <= 0 ||
      !parse_digits(name.substr(dash + 1), writer.start_ticks))
    return std::nullopt;
  return writer;
}

bool older_form(std::string_view name) {
  // Exactly 13 + 6 + 4 = 23 characters; a name with a writer is longer, so no name has both forms.
  return name.size() == kPrefix.size() + kRandomChars + kSuffix.size() && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix) && random_part(name.substr(kPrefix.size(), kRandomChars));
}

}  // namespace

Result<std::string> save_temp_name() {
  std::array<std::uint8_t, kRandomChars> random{};
  OSTREL_TRY(support::fill_random(random));
  std::string name(kPrefix);
  // Byte 200 gives 200 % 62 = 14, the letter O. random_part accepts this same alphabet when the
  // name is read back.
  for (auto byte : random) name.push_back(kAlphabet[byte % kAlphabet.size()]);
  // Dashes, not dots, between the parts: the name is never taken for an
  // atomic writer's ".<name>.<pid>.tmp".
  if (const auto &writer = this_writer())
    name += "-" + writer->boot_id + "-" + std::to_string(writer->pid) + "-" + std::to_string(writer->start_ticks);
  name += kSuffix;
  return name;
}

bool is_save_temp_name(std::string_view name) { return older_form(name) || writer_in(name).has_value(); }

bool save_temp_writer_gone(std::string_view name) {
  const auto writer = writer_in(name);
  const auto &self = this_writer();
  // A pid and its start ticks mean something only within one boot, so a foreign boot id answers
  // false before any lookup.
  if (!writer || !self || writer->boot_id != self->boot_id) return false;
  const auto stat = platform::read_proc_stat(writer->pid);
  // A zombie has ended; a pid with another start time is another process.
  return !stat || stat->state == 'Z' || stat->state == 'X' || stat->start_ticks != writer->start_ticks;
}

void remove_stale_save_temps(const std::filesystem::path &dir) {
  support::remove_stale_temps(dir, is_save_temp_name, save_temp_writer_gone, kStaleSaveTempAge);
}

}  // namespace ostrel::files
