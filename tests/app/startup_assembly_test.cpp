// The assembly of `run`: managed state, facilities by the brand's updater
// flag, the preview scheme, the configuration thread and its failure, and a
// brand text that stops start-up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "app/startup.hpp"
#include "app/startup_facilities.hpp"
#include "app/windows/fullscreen_close.hpp"
#include "app/windows/html_preview_state.hpp"
#include "app_harness.hpp"
#include "files/drive/upload_selection.hpp"
#include "network/desktop_login.hpp"
#include "product/build_variant.hpp"
#include "running_app.hpp"
#include "support/log.hpp"
#include "update/desktop_updater_state.hpp"
#include "workbench/sidecars/sidecar_state.hpp"

namespace ostrel::app_lib {
namespace {

using testing::ElementsAre;

// Copies the build's own brand and changes the updater flag alone, so a difference between two
// results can come from nothing else.
build_variant::Brand brand_with_updater(bool updater) {
  build_variant::Brand brand = build_variant::brand();
  brand.updater = updater;
  return brand;
}

TEST(Assembly, TheUpdaterFacilityOnlyWhenTheBrandAsks) {
  // ElementsAre checks order as well as content: the updater comes first, and the other four keep
  // their order without it.
  EXPECT_THAT(startup_facility_names(brand_with_updater(true)),
              ElementsAre("updater", "dialog", "notification", "shell", "store"));
  EXPECT_THAT(startup_facility_names(brand_with_updater(false)),
              ElementsAre("dialog", "notification", "shell", "store"));

  // The name list does not show what assemble registers, so an application is built for each flag
  // and probed: adding a name fails when it is taken. With updater true, the probe for "updater"
  // must give ok() == false.
  for (bool updater : {true, false}) {
    shell::Builder builder;
    assemble(builder, brand_with_updater(updater));
    auto app =
        builder.build(testlib::test_config(), std::make_shared<shell::headless::HeadlessBackend>());
    ASSERT_TRUE(app.ok()) << app.error();
    // A name already registered cannot be added again.
    EXPECT_EQ((*app)->add_facility(unserved_facility("updater")).ok(), !updater) << updater;
    for (const char *name : {"dialog", "notification", "shell", "store"})
      EXPECT_FALSE((*app)->add_facility(unserved_facility(name)).ok()) << name;
    // The application is built but never run here, so the name that the setup hook takes is still
    // free.
    EXPECT_TRUE((*app)->add_facility(unserved_facility("log")).ok()) << "log is setup's";
  }
}

TEST(Assembly, StateExistsBeforeTheFirstCommand) {
  // Declared first, so the temporary homes outlive the application built below.
  testlib::TempHomes homes;
  shell::Builder builder;
  assemble(builder, build_variant::brand());
  auto built =
      builder.build(testlib::test_config(), std::make_shared<shell::headless::HeadlessBackend>());
  ASSERT_TRUE(built.ok());
  shell::App &app = **built;
  EXPECT_NE(app.try_state<drive_files::DriveUploadSelection>(), nullptr);
  EXPECT_NE(app.try_state<html_preview::HtmlPreviews>(), nullptr);
  auto *updater = app.try_state<desktop_updater::DesktopUpdater>();
  ASSERT_NE(updater, nullptr);
  EXPECT_FALSE(updater->busy.load());
  EXPECT_FALSE(updater->services_stopping.load());
  EXPECT_FALSE(updater->installing.load());
  EXPECT_EQ(*updater->pending.lock(), nullptr);
  // The sidecar state is the setup hook's.
  EXPECT_EQ(app.try_state<workbench_sidecar_installer::WorkbenchSidecarState>(), nullptr);

  // An unknown id is answered, not failed: ok() is true and the 404 in the response carries the
  // refusal.
  shell::SchemeRequest request{"GET", "veltan-preview://localhost/unknown-id", {}, {}};
  auto response = app.handle_scheme("veltan-preview", "main", request);
  ASSERT_TRUE(response.ok()) << response.error();
  EXPECT_EQ(response->status, 404);
}

// The login flow brings the main window forward through the hook start-up
// wires; a pending close from fullscreen is then abandoned.
TEST(Assembly, TheLoginFocusCancelsAPendingFullscreenClose) {
  shell::Builder builder;
  assemble(builder, build_variant::brand());
  auto built =
      builder.build(testlib::test_config(), std::make_shared<shell::headless::HeadlessBackend>());
  ASSERT_TRUE(built.ok()) << built.error();
  auto *focus = (*built)->try_state<desktop_login::MainWindowFocus>();
  ASSERT_NE(focus, nullptr);
  ASSERT_TRUE(focus->before);

  // This state comes from a free function, not from the application. It must be idle on entry,
  // since begin_fullscreen_close gives no value while a close is under way; the cancel below
  // leaves it idle again.
  FullscreenCloseState &state = fullscreen_close_state();
  ASSERT_TRUE(begin_fullscreen_close(state).has_value());
  const auto generation = state.generation.load();
  focus->before();
  EXPECT_EQ(fullscreen_close_stage(state), FullscreenCloseStage::Idle);
  // The cancel moves the generation on, which is how delayed steps of the old close learn that
  // they are stale. Only growth is checked, so the test does not depend on the start value.
  EXPECT_GT(state.generation.load(), generation);
}

TEST(ConfigurationThread, RunsOnItsOwnThreadWithAnEightMebibyteStack) {
  std::thread::id caller = std::this_thread::get_id();
  std::thread::id builder_thread;
  std::size_t stack = 0;
  // The callback fills these locals by reference on the other thread. They can be read below
  // because build_generated_config needs the callback's result before it can return.
  auto generated = build_generated_config([&] {
    builder_thread = std::this_thread::get_id();
    pthread_attr_t attr;
    // A GNU extension that reads the attributes of a running thread, so the size is the one in
    // effect. It initializes attr, hence the destroy after the read.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return app_config::build();
  });
  EXPECT_NE(builder_thread, caller);
  // Eight mebibytes are 8388608 bytes. The bound below nine leaves room for rounding and still
  // catches a clearly larger stack.
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_LT(stack, 9u * 1024 * 1024);

  shell::AppConfig config = shell_config(generated);
  EXPECT_EQ(config.identifier, generated.config.identity.identifier);
  EXPECT_EQ(config.product_name, generated.config.identity.product_name);
  ASSERT_EQ(config.windows.size(), 1u);
  const auto &main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.width, 1440);
  EXPECT_EQ(main.height, 900);
  EXPECT_EQ(main.min_width, 900);
  EXPECT_EQ(main.min_height, 640);
  EXPECT_TRUE(main.center);
  EXPECT_TRUE(main.create_at_start);
  // Settings that reach the backend as they stand in the configuration.
  EXPECT_TRUE(main.focused);
  EXPECT_TRUE(main.visible);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside pair<int, int>.
  EXPECT_EQ(main.prevent_overflow, (std::optional<std::pair<int, int>>(std::pair(0, 0))));
}

TEST(ConfigurationThread, APanicExitsWithStatus101) {
  // EXPECT_EXIT runs the call in a child process, so the exit ends the child while the test
  // program goes on; the text is looked for in the child's standard error.
  EXPECT_EXIT(build_generated_config([]() -> app_config::GeneratedConfig {
                return app_config::build_with("not a url", "1.0.0");
              }),
              testing::ExitedWithCode(101), "generated configuration panicked during creation");
}

TEST(BrandAtStartUp, AnUpdaterFlagThatIsNotABooleanStopsStartUp) {
  std::string text(build_variant::brand_definition_text());
  const std::string flag = R"("updater":true)";
  auto at = text.find(flag);
  ASSERT_NE(at, std::string::npos);
  // Quoting the value keeps the text well-formed and changes only its type, so the failure must
  // come from the type check and not from the parser.
  text.replace(at, flag.size(), R"("updater":"true")");
  EXPECT_EXIT(build_variant::parse_brand_or_stop(text), testing::ExitedWithCode(101),
              "^the selected brand definition must be valid: invalid type: string \"true\", "
              "expected a boolean");
}

}  // namespace
}  // namespace ostrel::app_lib
