// Name matching: exact, case-sensitive, and without a single allocation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "app/dispatch/command_index.hpp"
#include "app/dispatch/dispatcher.hpp"

namespace {
// One counter per thread, so allocations made by other threads can't disturb a measurement.
thread_local std::size_t allocations = 0;
}  // namespace

// Counts the allocations of the calling thread, for this test program.
__attribute__((noinline)) void *operator new(std::size_t size) {
  ++allocations;
  // malloc may return null for a size of 0, which would look like a failure here, while operator
  // new must return a usable pointer; hence at least 1 byte.
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Replaced together with operator new: the memory comes from malloc, so both the plain and the
// sized form must give it back with free.
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace ostrel::app_lib {
namespace {

// These handlers are never called. They give the table rows a plain function and a task function,
// which is what the kind check looks at.
Reply unused(Call &) { return fail("unused"); }
shell::Task<Reply> unused_async(Call &) { co_return fail("unused"); }

TEST(CommandIndex, FindsExactNamesOnly) {
  // Two names of equal length that differ in their last letter, and one name that is another plus
  // a letter, so neither length nor a common prefix is enough to match.
  const Command table[] = {{"abc", CommandKind::Sync, unused},
                           {"abd", CommandKind::Async, unused_async},
                           {"abcdefghijk", CommandKind::Sync, unused},
                           {"abcdefghijkl", CommandKind::AsyncBlocking, unused_async}};
  CommandIndex index(table);
  struct Case {
    std::string name;
    const char *found;  // nullptr: unknown
  };
  // The misses change one thing at a time: case, a trailing space, a missing letter, a different
  // last letter. Then come the empty name, a name whose third character is NUL (the explicit
  // length 3 keeps it), and one far longer than any entry.
  const Case cases[] = {
      {"abc", "abc"},
      {"abd", "abd"},
      {"abcdefghijk", "abcdefghijk"},
      {"abcdefghijkl", "abcdefghijkl"},
      {"ABC", nullptr},
      {"abc ", nullptr},
      {"ab", nullptr},
      {"abe", nullptr},
      {"abcdefghijK", nullptr},
      {"abcdefghijkm", nullptr},
      {"", nullptr},
      {std::string("ab\0", 3), nullptr},
      {std::string(200, 'a'), nullptr},
  };
  for (const auto &c : cases) {
    const Command *found = index.find(c.name);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr) << c.name;
    } else {
      ASSERT_NE(found, nullptr) << c.name;
      EXPECT_EQ(found->name, c.found);
    }
  }
}

TEST(CommandIndex, ADuplicateNameIsABrokenBuild) {
  const Command table[] = {{"same", CommandKind::Sync, unused},
                           {"same", CommandKind::Async, unused_async}};
  // EXPECT_EXIT runs the construction in a child process, so exit code 101 doesn't end the test
  // program; the text must appear on the child's stderr.
  EXPECT_EXIT(CommandIndex{table}, testing::ExitedWithCode(101), "same given twice");
}

TEST(CommandIndex, AHandlerOfTheWrongKindIsABrokenBuild) {
  // An async command runs as a task that awaits its work; a plain function
  // would hold its thread while it waits.
  const Command async_plain[] = {{"plain", CommandKind::Async, unused}};
  EXPECT_EXIT(CommandIndex{async_plain}, testing::ExitedWithCode(101), "bad entry plain");
  const Command sync_task[] = {{"task", CommandKind::Sync, unused_async}};
  EXPECT_EXIT(CommandIndex{sync_task}, testing::ExitedWithCode(101), "bad entry task");
}

TEST(CommandIndex, MatchingAllocatesNothing) {
  // Fetched before the counting starts, so building the index isn't counted.
  const CommandIndex &index = application_commands();
  std::vector<std::string> names;
  for (const auto &command : index.commands()) {
    names.emplace_back(command.name);
    // Four probes per command, and only the unchanged name may match. For "read_svg_image" the
    // others are "Read_svg_image", "read_svg_image " and "ead_svg_image".
    std::string upper(command.name);
    // Shifts the letter from the lower to the upper case range, 'r' to 'R'; this needs names that
    // begin with a letter from a to z.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    names.push_back(upper);
    names.push_back(std::string(command.name) + " ");
    names.push_back(std::string(command.name).substr(1));
  }
  std::size_t found = 0;
  // The names already exist, and no gtest macro stands between the two readings, since building
  // strings or messages could allocate and spoil the count.
  const std::size_t before = allocations;
  for (const auto &name : names) found += index.find(name) != nullptr;
  const std::size_t after = allocations;
  EXPECT_EQ(after, before);
  // One hit per command: none was missed, and none of the altered names was taken for a real one.
  EXPECT_EQ(found, 65u);

  // The counter itself works: an allocation is seen.
  const std::size_t probe = allocations;
  auto *p = new int(1);
  EXPECT_EQ(allocations, probe + 1);
  delete p;
}

}  // namespace
}  // namespace ostrel::app_lib
