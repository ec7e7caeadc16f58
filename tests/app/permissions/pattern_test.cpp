/*
 * Checks the wildcard matcher: a star stands for any run of characters, the empty one included,
 * and everything else must match exactly over the whole text.
 */
#include "app/permissions/pattern.hpp"

#include <gtest/gtest.h>

namespace ostrel::permissions {
namespace {

struct Case {
  const char *pattern;
  const char *text;
  bool matches;
};

// "a*b*c" fails on "abcb" because a "b" is left over after the "c"; on "abbcbc" a star has to run
// past the first "c" to succeed.
TEST(WildcardMatch, WholeLabelCaseSensitive) {
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"meeting-*", "meeting-1", true},
      {"meeting-*", "meeting-", true},
      {"meeting-*", "meeting-a-b-c", true},
      {"meeting-*", "meeting", false},
      {"meeting-*", "Meeting-1", false},
      {"meeting-*", "xmeeting-1", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcb", false},
      {"a*b*c", "abbcbc", true},
      {"*-login", "desktop-login", true},
      {"*-login", "desktop-login2", false},
      {"**", "x", true},
      {"", "", true},
      {"", "x", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

TEST(WildcardMatch, ManyStarsStayFast) {
  // A back-tracking matcher would take exponential time here.
  std::string pattern;
  // Forty stars can be laid over 200 letters in a huge number of ways, and none succeeds because
  // the text has no "b".
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(wildcard_match(pattern, std::string(200, 'a')));
}

}  // namespace
}  // namespace ostrel::permissions
