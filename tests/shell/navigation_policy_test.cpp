// Where the top frame of a window may go, case by case.

#include "shell/navigation_policy.hpp"

#include <gtest/gtest.h>

namespace ostrel::shell {
namespace {

// Checks two pure decisions about page navigation, calling the functions directly with no window
// or web view. The first test feeds judge_navigation a table of rows, each giving the current
// page, the target, the cause, three flags and the expected verdict. The second asks
// is_dragged_address whether a target is among the addresses of a drag. The application's base
// address is handed to the judge as an argument, so a row counts as the application's or as remote
// by its page string alone.
constexpr std::string_view kApp = "ostrel://localhost/";
constexpr const char *kPage = "ostrel://localhost/index.html";

using Cause = NavigationCause;
using Verdict = NavigationVerdict;

// Several rows differ in one field to show what that field decides. "link clicked out" and
// "scripted click on a link" share page, target and cause: with the gesture the link opens
// outside, without it the page follows it. For a form sent out the gesture changes nothing, and
// both rows are refused.
TEST(NavigationPolicy, TheApplicationPageStays) {
  struct Case {
    const char *name;
    const char *page;
    const char *target;
    Cause cause;
    // Three adjacent bools are filled by position, so a swapped pair still compiles and quietly
    // tests another case. "link dropped" reads false, true, false: no gesture, a drop, no new
    // window.
    bool gesture, dropped, new_window;
    // No row with new_window set expects follow; even the application's own address is refused
    // there.
    Verdict verdict;
  };
  const Case cases[] = {
      // Within the application everything is followed.
      {"link within", kPage, "ostrel://localhost/other.html", Cause::link, true, false, false,
       Verdict::follow},
      {"form within", kPage, "ostrel://localhost/index.html?sent=1", Cause::form, true, false,
       false, Verdict::follow},
      // Out of it, what the person did decides.
      {"link clicked out", kPage, "https://example.invalid/x", Cause::link, true, false, false,
       Verdict::open_outside},
      {"mail link", kPage, "mailto:team@example.invalid", Cause::link, true, false, false,
       Verdict::open_outside},
      {"form sent out", kPage, "https://example.invalid/submit", Cause::form, true, false, false,
       Verdict::refuse},
      {"form sent again", kPage, "https://example.invalid/submit", Cause::form, false, false,
       false, Verdict::refuse},
      {"link dropped", kPage, "https://example.invalid/dropped", Cause::other, false, true, false,
       Verdict::refuse},
      {"file dropped", kPage, "file:///home/u/notes.txt", Cause::other, false, true, false,
       Verdict::refuse},
      // The page's own navigations and its frames' loads are left to it.
      {"script navigation", kPage, "https://example.invalid/x", Cause::other, false, false, false,
       Verdict::follow},
      {"frame loaded on a click", kPage, "veltan-preview://localhost/p1", Cause::other, true,
       false, false, Verdict::follow},
      {"link to an address nothing opens", kPage, "ftp://example.invalid/x", Cause::link, true,
       false, false, Verdict::follow},
      {"scripted click on a link", kPage, "https://example.invalid/x", Cause::link, false, false,
       false, Verdict::follow},
      // A page that is not the application's is not held.
      {"remote page's form", "https://example.invalid/login", "https://example.invalid/next",
       Cause::form, true, false, false, Verdict::follow},
      {"remote page's drop", "https://example.invalid/login", "https://example.invalid/dropped",
       Cause::other, false, true, false, Verdict::follow},
      // No window is opened for a page.
      {"new window for a link", kPage, "https://example.invalid/x", Cause::link, true, false, true,
       Verdict::open_outside},
      {"window.open on a click", kPage, "tel:5550100", Cause::other, true, false, true,
       Verdict::open_outside},
      {"form to a new window", kPage, "https://example.invalid/submit", Cause::form, true, false,
       true, Verdict::refuse},
      {"window.open without a click", kPage, "https://example.invalid/x", Cause::other, false,
       false, true, Verdict::refuse},
      {"new window within", kPage, "ostrel://localhost/other.html", Cause::link, true, false, true,
       Verdict::refuse},
      {"new window of a remote page", "https://example.invalid/login", "https://example.invalid/x",
       Cause::link, true, false, true, Verdict::refuse},
  };
  for (const auto &c : cases) {
    // All rows share one expectation, so this name is what tells which row failed.
    SCOPED_TRACE(c.name);
    Navigation navigation{c.page, c.target, c.cause, c.gesture, c.dropped, c.new_window};
    EXPECT_EQ(judge_navigation(navigation, kApp), c.verdict);
  }
}

TEST(NavigationPolicy, DraggedAddressesCompareAsUrls) {
  // The capital in the host is deliberate: the lower-case query below must still match, which a
  // plain string comparison would miss.
  const std::vector<std::string> dragged = {"https://Example.invalid/dropped?from=e2e",
                                            "file:///home/u/a%20b.txt"};
  EXPECT_TRUE(is_dragged_address("https://example.invalid/dropped?from=e2e", dragged));
  EXPECT_TRUE(is_dragged_address("file:///home/u/a%20b.txt", dragged));
  // The query string counts: the same host and path without ?from=e2e is another address.
  EXPECT_FALSE(is_dragged_address("https://example.invalid/dropped", dragged));
  EXPECT_FALSE(is_dragged_address("https://example.invalid/other", dragged));
  EXPECT_FALSE(is_dragged_address("https://example.invalid/dropped?from=e2e", {}));
}

}  // namespace
}  // namespace ostrel::shell
