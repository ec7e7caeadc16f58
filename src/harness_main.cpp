// ostrel-harness: the application on the headless backend, for tests.

#include "app/lib_hooks.hpp"
#include "app/startup.hpp"
#include "app/startup_facilities.hpp"
#include "product/build_variant.hpp"
#include "shell/headless/harness.hpp"

namespace {

// The application's own assembly (state, facilities, scheme, hooks and the
// command dispatcher). With --self-test-commands the harness serves only the
// shell's self-test plumbing instead.
ostrel::Status configure_app(ostrel::shell::headless::Assembly &assembly) {
  if (assembly.self_test_commands) return ostrel::ok();
  ostrel::app_lib::assemble(assembly.builder, ostrel::build_variant::brand());
  if (auto judge = ostrel::app_lib::permission_judge()) assembly.config.judge = std::move(judge);
  assembly.on_run_event = ostrel::app_lib::hooks::on_run_event;
  return ostrel::ok();
}

}  // namespace

int main(int argc, char **argv) {
  return ostrel::shell::headless::harness_main(argc, argv, configure_app);
}
