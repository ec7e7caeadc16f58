// The memory address a sidecar is given, from the fake local server's service
// configuration (its connection's baseUrl ends in "/").

#include <gtest/gtest.h>

#include "server/bootstrap_fixture.hpp"
#include "shell/task.hpp"
#include "workbench/sidecars/sidecar_memory.hpp"

namespace ostrel::workbench_sidecar_installer {
namespace {

class RunMemoryTest : public testing_server::FakeServerTest {};

TEST_F(RunMemoryTest, ServiceConfigurationGivesTheMemoryOrigin) {
  EXPECT_EQ(shell::run_inline(sidecar_memory_base_url(host(), "acct-1")),
            "https://memory.veltan.example");
  auto asked = requests("GET", "/veltan-server/v1/service-config");
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace ostrel::workbench_sidecar_installer
