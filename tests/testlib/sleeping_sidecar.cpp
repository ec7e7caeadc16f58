#include "testlib/sleeping_sidecar.hpp"

#include <cstdint>
#include <utility>

#include "testlib/testlib.hpp"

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
  // A started sidecar runs its program; an identity taken during the exec
  // would find the process without a command line, as if it had gone.
  if (!wait_for_exec(static_cast<pid_t>(pid))) return fail("the sleeping stand-in did not start");
  return workbench_sidecar_installer::StartedSidecar{"http://127.0.0.1:43210", pid};
}

}  // namespace ostrel::testlib
