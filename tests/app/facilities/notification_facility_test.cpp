// The notification facility: granted to "main" only; without a session bus a
// notification is an error, never a silent success.

#include <gtest/gtest.h>

#include "harness_fixture.hpp"

namespace ostrel::testlib {
namespace {

// Runs the notification commands with no session bus to be found. The bus address is removed and
// the runtime directory is moved to the test's temporary directory before the base SetUp creates
// the client, and both values come back only after the base TearDown has shut it down.
class NotificationFacility : public FacilityHarness {
 protected:
  void SetUp() override {
    saved_ = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    saved_runtime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);  // holds no bus socket
    FacilityHarness::SetUp();
  }
  void TearDown() override {
    FacilityHarness::TearDown();
    restore("DBUS_SESSION_BUS_ADDRESS", saved_);
    restore("XDG_RUNTIME_DIR", saved_runtime_);
  }
  static void restore(const char *name, const std::string &value) {
    // Empty is how SetUp records a variable that was not set, so it is removed again rather than
    // set to nothing.
    if (value.empty()) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value.c_str(), 1);
    }
  }
  std::string saved_, saved_runtime_;
};

TEST_F(NotificationFacility, AnswersWithoutABus) {
  // Both permission commands succeed without a bus; only showing something needs one.
  EXPECT_EQ(invoke("plugin:notification|is_permission_granted").json, "true");
  EXPECT_EQ(invoke("plugin:notification|request_permission").json, R"("granted")");
  EXPECT_EQ(invoke("plugin:notification|notify", {{"options", {{"title", "Hi"}}}}).error,
            R"("no session bus to show notifications on")");
  // The content is checked before the bus, otherwise this would give the error above.
  EXPECT_EQ(invoke("plugin:notification|notify", {{"options", Json::object()}}).error,
            R"("a notification needs a title or a body")");
  EXPECT_EQ(invoke("plugin:notification|get_pending").error,
            R"("the notification command get_pending is not available on this platform")");
  create_window("meeting-1");
  EXPECT_EQ(
      invoke("plugin:notification|notify", {{"options", {{"title", "Hi"}}}}, "meeting-1").error,
      acl("plugin:notification|notify"));
}

}  // namespace
}  // namespace ostrel::testlib
