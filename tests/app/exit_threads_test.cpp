// Destroying the application stops and joins the threads the host started:
// its login listeners, the delay steps of a fullscreen close, and the
// contacts-UI log writer after it has written what was queued.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/startup.hpp"
#include "app/windows/fullscreen_close.hpp"
#include "app_harness.hpp"
#include "diagnostics/contacts_log.hpp"
#include "product/build_variant.hpp"
#include "running_app.hpp"
#include "support/url/url.hpp"

namespace ostrel::app_lib {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

std::size_t lines_below(const fs::path &dir) {
  std::size_t lines = 0;
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(dir, ec)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) ++lines;
  }
  return lines;
}

TEST(HostThreadsAtExit, DestroyingTheApplicationJoinsWhatItStarted) {
  testlib::TempHomes homes;
  contacts_log::stop_writer(0ms);  // one an earlier test started writes to another home
  auto &delays = dynamic_cast<SleepingThreads &>(fullscreen_close_state().threads());
  auto stepped = std::make_shared<std::atomic<bool>>(false);
  int port = 0;
  {
    shell::Builder builder;
    assemble(builder, build_variant::brand());
    testlib::RunningApp running(std::move(builder), testlib::test_config());

    shell::CommandRequest start;
    start.command = "start_desktop_login_listener";
    start.payload = shell::Json{{"state", "state-0123456789_ABC"}};
    start.webview_label = "main";
    shell::Answer answer = running.send(std::move(start)).get();
    ASSERT_FALSE(answer.is_error());
    auto url = support::parse_url(std::get<shell::Answer::Ok>(answer.content).value["callbackUrl"].get<std::string>());
    ASSERT_TRUE(url);
    port = *url->port();
    ASSERT_TRUE(accepts(port));

    delays.spawn(30s, [stepped] { stepped->store(true); });

    // As many records as the channel holds, queued faster than they are written.
    contacts_log::ContactsLogPayload record;
    record.event = contacts_log::Event::RefreshClicked;
    record.account_id = "account-1";
    for (std::size_t i = 0; i < contacts_log::kChannelCapacity; ++i) contacts_log::append(record);
  }
  EXPECT_FALSE(accepts(port)) << "the login listener outlived the application";
  EXPECT_TRUE(delays.wait_idle(0ms)) << "a delay step outlived the application";
  EXPECT_FALSE(stepped->load());
  EXPECT_EQ(lines_below(homes.home() / ".ostrel-server" / "avatar"), contacts_log::kChannelCapacity);
}

}  // namespace
}  // namespace ostrel::app_lib
