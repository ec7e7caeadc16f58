// ostrel-harness: the application on the headless backend, for tests.

#include <memory>

#include "app/facilities/facilities.hpp"
#include "app/permissions/authority.hpp"
#include "app/permissions/shell_judge.hpp"
#include "shell/headless/harness.hpp"

namespace {

// Where the application's own assembly plugs in (its state, facilities,
// schemes, hooks and command dispatcher). With --facilities: the facilities
// and the permission authority of the application's configuration.
ostrel::Status configure_app(ostrel::shell::headless::Assembly &assembly) {
  if (assembly.app_facilities) {
    ostrel::facilities::install_facilities(assembly.builder);
    assembly.config.judge = ostrel::permissions::shell_judge(
        std::make_shared<const ostrel::permissions::PermissionAuthority>(
            ostrel::permissions::build_permission_authority()));
  }
  return ostrel::ok();
}

}  // namespace

int main(int argc, char **argv) {
  return ostrel::shell::headless::harness_main(argc, argv, configure_app);
}
