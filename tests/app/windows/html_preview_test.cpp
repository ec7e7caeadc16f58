// HTML previews: registration, release, the drop by label and the scheme, in
// an application on the headless backend.

#include "app/windows/html_preview.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/windows/events_app.hpp"
#include "testlib/log_capture.hpp"

namespace ostrel::testing_events {
namespace {

using html_preview::HtmlPreviews;
using ::testing::ElementsAreArray;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The order counts: ElementsAreArray compares element by element. Hits and misses are both held
// against this one list.
const Headers kPreviewHeaders{
    {"Content-Type", "text/html; charset=utf-8"},
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data: "
     "blob:; font-src data:; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri "
     "'none'; form-action 'none'; sandbox allow-scripts"},
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

std::string body(const shell::SchemeResponse &r) {
  return std::string(r.body.begin(), r.body.end());
}

// Adds the id without escaping, so the cases below can append a query or a further segment to the
// result.
std::string url(const std::string &id) { return "veltan-preview://localhost/" + id; }

// Throws on failure because a gtest ASSERT can only be used in a function returning void, and this
// one has to return the id.
std::string registered(HtmlPreviews &previews, const std::string &label, std::string html) {
  auto id = html_preview::register_html_preview(previews, label, std::move(html));
  if (!id) throw std::runtime_error(id.error());
  return *id;
}

// Throws while the guard is held, so the guard is destroyed during unwinding and leaves the lock
// poisoned. The ASSERT leaves only this helper, not the calling test.
void poison(HtmlPreviews &previews) {
  try {
    auto guard = previews.previews.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error &) {
  }
  ASSERT_TRUE(previews.previews.is_poisoned());
}

// Two windows, "main" and "meeting-1", give each test an owner and a stranger. The tests register
// and release through the html_preview functions and then look at the result from outside with
// app.request, where 200 means still stored for that label and 404 means not available to it.
class HtmlPreviewTest : public ::testing::Test {
 protected:
  EventsApp app{EventsOptions{.extra_windows = {"meeting-1"}}};
};

TEST_F(HtmlPreviewTest, ServedToItsOwnerOnlyAndOnlyForAPlainGetOfItsPath) {
  const std::string id = registered(app.previews(), "main", "<p>hello</p>");

  // The lookup goes by the path alone: the http form and a different host serve the same document
  // as the plain address.
  for (const auto &address :
       {url(id), "http://veltan-preview.localhost/" + id, "veltan-preview://elsewhere/" + id}) {
    auto served = app.request("main", address);
    EXPECT_EQ(served.status, 200) << address;
    EXPECT_EQ(body(served), "<p>hello</p>") << address;
    EXPECT_THAT(served.headers, ElementsAreArray(kPreviewHeaders)) << address;
  }

  // `name` only labels a failure; the other three fields are the request.
  struct Case {
    const char *name;
    std::string webview, address, method;
  };
  // Each row departs from the served request in one respect. Labels and methods are matched by
  // exact case, "?" with nothing after it still counts as a query, and id.substr(1) is a real id
  // short of its first character, so a partial match would show up here.
  const Case misses[] = {
      {"another web view", "meeting-1", url(id), "GET"},
      {"a label differing in case", "Main", url(id), "GET"},
      {"a query", "main", url(id) + "?x=1", "GET"},
      {"an empty query", "main", url(id) + "?", "GET"},
      {"POST", "main", url(id), "POST"},
      {"HEAD", "main", url(id), "HEAD"},
      {"lower-case get", "main", url(id), "get"},
      {"an unknown id", "main", url(id.substr(1)), "GET"},
      {"two leading slashes", "main", "veltan-preview://localhost//" + id, "GET"},
      {"a further path segment", "main", url(id) + "/x", "GET"},
      {"the empty path", "main", "veltan-preview://localhost", "GET"},
      {"an opaque path", "main", "veltan-preview:" + id, "GET"},
      {"not a URL", "main", "::", "GET"},
  };
  // All misses must look alike, with the same status, empty body and headers, so the answer does
  // not reveal whether the id exists for another web view.
  for (const auto &c : misses) {
    auto missed = app.request(c.webview, c.address, c.method);
    EXPECT_EQ(missed.status, 404) << c.name;
    EXPECT_TRUE(missed.body.empty()) << c.name;
    EXPECT_THAT(missed.headers, ElementsAreArray(kPreviewHeaders)) << c.name;
  }
}

// Both registrations have the same label and the same empty document, so differing ids show that
// the id does not come from the content.
TEST_F(HtmlPreviewTest, IdsAreFortyThreeUrlSafeCharactersAndFreshEachTime) {
  const std::string first = registered(app.previews(), "main", "");
  const std::string second = registered(app.previews(), "main", "");
  EXPECT_NE(first, second);
  for (const auto &id : {first, second}) {
    EXPECT_EQ(id.size(), 43u);
    EXPECT_EQ(
        id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << id;
    // An empty document is a valid preview. Its body looks like that of a miss, so the status 200
    // is what tells the two apart.
    auto served = app.request("main", url(id));
    EXPECT_EQ(served.status, 200);
    EXPECT_TRUE(served.body.empty());
  }
}

TEST_F(HtmlPreviewTest, SizeLimitIsInclusiveAndOnlySuccessLogs) {
  testlib::LogCapture log;
  const std::string at_limit(html_preview::kMaxHtmlBytes, 'a');
  // Pins the constant itself: 20 * 1024 * 1024 = 20,971,520. This size is accepted, and one more
  // "a", 20,971,521 bytes, is refused.
  ASSERT_EQ(at_limit.size(), 20'971'520u);
  const std::string id = registered(app.previews(), "main", at_limit);
  auto served = app.request("main", url(id));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body.size(), at_limit.size());

  auto too_large = html_preview::register_html_preview(app.previews(), "main", at_limit + "a");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "html_preview_too_large");

  // One line for the whole test: neither the served request nor the refused registration adds
  // another.
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].target, "app_lib::html_preview");
  EXPECT_EQ(lines[0].message, "module=html_preview stage=register bytes=20971520 outcome=success");
}

TEST_F(HtmlPreviewTest, RandomFailureAndPoisonedLockStoreNothing) {
  testlib::LogCapture log;
  // The last argument stands in for the random source, which fails here before an id can be made;
  // the map must still be empty afterwards.
  auto no_random = html_preview::register_html_preview(
      app.previews(), "main", "x", [](std::span<std::uint8_t>) -> Status { return fail("no"); });
  ASSERT_FALSE(no_random);
  EXPECT_EQ(no_random.error(), "html_preview_random_failed");
  EXPECT_TRUE(app.previews().previews.lock()->empty());

  // Stored before the lock is poisoned, so that the two releases below have something they could
  // wrongly remove.
  const std::string id = registered(app.previews(), "main", "kept");
  poison(app.previews());
  auto unavailable = html_preview::register_html_preview(app.previews(), "main", "x");
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error(), "html_preview_unavailable");
  // Neither call reports anything while the lock is poisoned. Whether they left the entry alone
  // can only be seen after clear_poison().
  html_preview::release_html_preview(app.previews(), "main", id);
  html_preview::release_window_previews(app.previews(), "main");
  // The preview is still stored, yet it is answered like any other miss while the lock is
  // poisoned.
  EXPECT_EQ(app.request("main", url(id)).status, 404);

  app.previews().previews.clear_poison();
  EXPECT_EQ(app.previews().previews.lock()->size(), 1u) << "nothing removed while poisoned";
  EXPECT_EQ(app.request("main", url(id)).status, 200);
  // The one line comes from registering "kept".
  EXPECT_EQ(log.messages(log::Level::Info).size(), 1u) << "failures log nothing";
}

// A release has no result to check, so a wrong owner, a repeated release and an unknown id are all
// silent; the request after it and the final empty map show what happened.
TEST_F(HtmlPreviewTest, ReleaseTakesOnlyTheOwnersPreview) {
  const std::string id = registered(app.previews(), "main", "doc");
  html_preview::release_html_preview(app.previews(), "meeting-1", id);
  EXPECT_EQ(app.request("main", url(id)).status, 200);
  html_preview::release_html_preview(app.previews(), "main", id);
  EXPECT_EQ(app.request("main", url(id)).status, 404);
  html_preview::release_html_preview(app.previews(), "main", id);  // again: nothing to do
  html_preview::release_html_preview(app.previews(), "main", "never-registered");
  EXPECT_TRUE(app.previews().previews.lock()->empty());
}

// "main" gets two previews so that a drop which stops after the first is noticed, and "meeting-1"
// gets one that has to outlast the load in "main".
TEST_F(HtmlPreviewTest, PageLoadStartAndDestroyDropOnlyThatLabelsPreviews) {
  const std::string main_a = registered(app.previews(), "main", "a");
  const std::string main_b = registered(app.previews(), "main", "b");
  const std::string meeting = registered(app.previews(), "meeting-1", "m");
  auto status = [&](const std::string &label, const std::string &id) {
    return app.request(label, url(id)).status;
  };

  app.on_main([&] {
    app.app().deliver_page_load({"main", shell::PageLoadEvent::Finished, "index.html"});
  });
  EXPECT_EQ(status("main", main_a), 200) << "a finished load drops nothing";

  app.on_main([&] {
    app.app().deliver_page_load({"main", shell::PageLoadEvent::Started, "index.html"});
  });
  EXPECT_EQ(status("main", main_a), 404);
  EXPECT_EQ(status("main", main_b), 404);
  EXPECT_EQ(status("meeting-1", meeting), 200);

  // Registered after the drop, which shows that a label can be used again at once, and serves as
  // the control for destroying the other window.
  const std::string main_c = registered(app.previews(), "main", "c");
  app.on_main([&] { return app.backend().destroy_window("meeting-1"); }).value();
  // An empty task that is waited for: whatever the destruction queued on the main thread before it
  // has run by the time it returns.
  app.on_main([] { return 0; });
  EXPECT_EQ(status("meeting-1", meeting), 404);
  EXPECT_EQ(status("main", main_c), 200);

  // A window created again under the destroyed label starts with none.
  app.on_main([&] { return app.app().create_window(window_config("meeting-1")); }).value();
  // The label exists again, so this 404 shows that the old preview itself is gone and not merely
  // its window.
  EXPECT_EQ(status("meeting-1", meeting), 404);
}

}  // namespace
}  // namespace ostrel::testing_events
