/*
 * Builds a table of commands sorted by name length, then name, and finds a request's command by
 * scanning only the entries of its length. The constructor checks each entry and fills the table
 * once; find only reads it. The pointers find returns lead into the index's own vector, so they
 * must not outlive the index.
 */
#include "app/dispatch/command_index.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "support/fatal.hpp"

namespace ostrel::app_lib {
namespace {

// Equal names of one length, compared in 8-byte words and then the tail.
bool same_bytes(const char *a, const char *b, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    // memcpy reads the words without requiring either name to be 8-byte aligned. For n = 11 one
    // word is compared and memcmp takes the last 3 bytes.
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  return std::memcmp(a + i, b + i, n - i) == 0;
}

}  // namespace

CommandIndex::CommandIndex(std::span<const Command> commands)
    : sorted_(commands.begin(), commands.end()) {
  std::sort(sorted_.begin(), sorted_.end(), [](const Command &a, const Command &b) {
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return a.name < b.name;
  });
  for (std::size_t i = 0; i < sorted_.size(); ++i) {
    const Command &c = sorted_[i];
    const bool handled = c.kind == CommandKind::Sync ? c.sync != nullptr : c.async != nullptr;
    if (c.name.empty() || c.name.size() > kMaxNameLength || !handled)
      support::stop_program("command table: bad entry " + std::string(sorted_[i].name));
    // Sorting has put equal names side by side, so checking the previous entry finds every
    // duplicate.
    if (i > 0 && sorted_[i].name == sorted_[i - 1].name)
      support::stop_program("command table: " + std::string(sorted_[i].name) + " given twice");
  }
  // With name lengths 3, 3 and 5, start_[3] is 0, start_[4] and start_[5] are 2, and start_[6]
  // onward is 3, so length 4 gets an empty range. The last slot lets find read start_[n + 1] for n
  // = 64.
  std::size_t next = 0;
  for (std::size_t length = 0; length < start_.size(); ++length) {
    while (next < sorted_.size() && sorted_[next].name.size() < length) ++next;
    start_[length] = next;
  }
}

const Command *CommandIndex::find(std::string_view name) const noexcept {
  const std::size_t n = name.size();
  if (n == 0 || n > kMaxNameLength) return nullptr;
  for (std::size_t i = start_[n]; i < start_[n + 1]; ++i) {
    if (same_bytes(sorted_[i].name.data(), name.data(), n)) return &sorted_[i];
  }
  return nullptr;
}

}  // namespace ostrel::app_lib
