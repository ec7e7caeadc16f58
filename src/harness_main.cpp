// ostrel-harness: the application on the headless backend, for tests.
//
// Besides the shell harness's own arguments it takes the test-only network
// settings, which reach every HTTP client of the host and which the product
// program has no way to take:
//   --ca-file PATH                       trust the CA in PATH instead of the system's store
//   --resolve HOST:PORT:ADDRESS          send HOST:PORT to ADDRESS (as curl --resolve)
//   --connect-to HOST:PORT:HOST2:PORT2   connect to HOST2:PORT2 instead (as curl --connect-to)
//   --update-target OS:ARCH              the platform the update check asks for

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib_hooks.hpp"
#include "app/startup.hpp"
#include "app/startup_facilities.hpp"
#include "product/build_variant.hpp"
#include "product/version.hpp"
#include "shell/headless/harness.hpp"
#include "support/http_client.hpp"
#include "update/update_app.hpp"

namespace {

// The application's own assembly (state, facilities, scheme, hooks and the
// command dispatcher). With --self-test-commands the harness serves only the
// shell's self-test plumbing instead.
ostrel::Status configure_app(ostrel::shell::headless::Assembly &assembly) {
  if (assembly.self_test_commands) return ostrel::ok();
  // The product's version, which the update check compares a release with.
  assembly.config.version = std::string(ostrel::product::kVersion);
  ostrel::app_lib::assemble(assembly.builder, ostrel::build_variant::brand());
  if (auto judge = ostrel::app_lib::permission_judge()) assembly.config.judge = std::move(judge);
  assembly.on_run_event = ostrel::app_lib::hooks::on_run_event;
  return ostrel::ok();
}

// The application's generated configuration, as the desktop starts with,
// under the harness's own identity so that its files never mix with the
// product's. The permission authority and version come with the application's
// assembly (configure_app).
ostrel::shell::AppConfig harness_config() {
  ostrel::shell::AppConfig config;
  config.identifier = "com.ostrel.harness";
  config.product_name = "Ostrel Harness";
  config.windows =
      ostrel::app_lib::shell_config(ostrel::app_lib::build_generated_config()).windows;
  return config;
}

// Takes the network options out of the arguments; the rest go to the shell
// harness. Fails with the usage text of a malformed option.
ostrel::Result<std::vector<char *>> take_network_options(int argc, char **argv) {
  ostrel::support::http::TestNetwork network;
  std::vector<char *> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    const bool takes_value = option == "--ca-file" || option == "--resolve" ||
                             option == "--connect-to" || option == "--update-target";
    if (!takes_value) {
      rest.push_back(argv[i]);
      continue;
    }
    if (i + 1 >= argc) return ostrel::fail(std::string(option) + " needs a value");
    const std::string value = argv[++i];
    if (option == "--ca-file") {
      network.ca_file = value;
    } else if (option == "--resolve") {
      if (!ostrel::support::http::valid_resolve_entry(value))
        return ostrel::fail("--resolve takes HOST:PORT:ADDRESS");
      network.resolve.push_back(value);
    } else if (option == "--connect-to") {
      if (!ostrel::support::http::valid_connect_to_entry(value))
        return ostrel::fail("--connect-to takes HOST:PORT:HOST2:PORT2");
      network.connect_to.push_back(value);
    } else {
      const auto colon = value.find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == value.size())
        return ostrel::fail("--update-target takes OS:ARCH");
      ostrel::desktop_updater::set_update_target({value.substr(0, colon), value.substr(colon + 1)});
    }
  }
  ostrel::support::http::set_test_network(std::move(network));
  rest.push_back(nullptr);
  return rest;
}

}  // namespace

int main(int argc, char **argv) {
  auto args = take_network_options(argc, argv);
  if (!args) {
    std::fprintf(stderr, "ostrel-harness: %s\n", args.error().c_str());
    return 2;
  }
  return ostrel::shell::headless::harness_main(static_cast<int>(args->size()) - 1, args->data(),
                                                harness_config(), configure_app);
}
