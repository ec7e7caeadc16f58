#pragma once
// Exact, case-sensitive lookup of a command by name that allocates nothing:
// the names are grouped by length, so a lookup compares only names of the
// request's length, word by word.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "app/dispatch/command.hpp"

namespace ostrel::app_lib {

class CommandIndex {
 public:
  static constexpr std::size_t kMaxNameLength = 64;

  // Stops the program on a duplicate or an over-long name: a broken build.
  explicit CommandIndex(std::span<const Command> commands);

  // The command with exactly this name, or null.
  const Command *find(std::string_view name) const noexcept;
  std::span<const Command> commands() const { return sorted_; }

 private:
  std::vector<Command> sorted_;                          // by length, then name
  std::array<std::size_t, kMaxNameLength + 2> start_{};  // first entry of each length
};

}  // namespace ostrel::app_lib
