#include "testlib/sleeping_sidecar.hpp"

#include <cstdint>
#include <utility>

namespace ostrel::testlib {

Result<workbench_sidecar_installer::StartedSidecar> start_sleeping_sidecar(
    std::vector<platform::Child> &children) {
  platform::SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"30"};
  options.kill_on_drop = true;
  auto child = OSTREL_TRY(platform::spawn(options));
  auto pid = static_cast<std::uint32_t>(child.pid());
  children.push_back(std::move(child));
  return workbench_sidecar_installer::StartedSidecar{"http://127.0.0.1:43210", pid};
}

}  // namespace ostrel::testlib
