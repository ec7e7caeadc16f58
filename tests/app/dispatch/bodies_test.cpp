// The command bodies this build serves itself, through the harness.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../app_harness.hpp"

namespace ostrel::testlib {
namespace {

// The homes are declared first, so they exist before the client is built and are destroyed after
// it.
class Bodies : public testing::Test {
 protected:
  TempHomes homes;
  HarnessClient client{{}};
};

TEST_F(Bodies, ServiceEndpointsAnswerTheCompactJsonWhateverThePayload) {
  // Compared as text, not as parsed JSON, so the order of the keys and the absence of spaces count
  // too.
  const std::string expected =
      R"({"service":"https://api.veltan.example","llmGateway":"https://llm.veltan.example","mcp":null})";
  // No arguments, an argument of a stray name and type, an array, and a byte body: a command that
  // binds nothing must ignore them all.
  const Json requests[] = {
      {{"command", "veltan_server_service_endpoints"}},
      {{"command", "veltan_server_service_endpoints"}, {"args", {{"service", 5}}}},
      {{"command", "veltan_server_service_endpoints"}, {"args", Json::array({1, 2})}},
      {{"command", "veltan_server_service_endpoints"}, {"body_b64", "AAEC"}},
  };
  for (Json request : requests) {
    request["op"] = "invoke";
    Invoked answer = HarnessClient::to_invoked(client.call(request));
    ASSERT_TRUE(answer.json.has_value()) << request.dump();
    EXPECT_EQ(*answer.json, expected) << request.dump();
  }
}

TEST_F(Bodies, HostTargetIsThePlatformWeRunOn) {
  Invoked answer = client.invoke("get_workbench_host_target");
  // On a platform outside the two branches below, this is the one check made.
  ASSERT_TRUE(answer.json.has_value());
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(*answer.json, R"({"platform":"linux","arch":"x64"})");
#elif defined(__APPLE__) && defined(__aarch64__)
  EXPECT_EQ(*answer.json, R"({"platform":"darwin","arch":"arm64"})");
#endif
}

TEST_F(Bodies, DesktopDataDirIsCreatedPrivate) {
  // The command binds no argument, so the extra key must not make it fail.
  Invoked answer = client.invoke("veltan_server_desktop_data_dir", {{"ignored", true}});
  ASSERT_TRUE(answer.json.has_value()) << answer.error.value_or("");
  auto expected = homes.home() / ".ostrel-server" / "desktop";
  EXPECT_EQ(answer.value(), expected.string());
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: 0700 gives access to the owner
  // and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Bodies, NothingToStopOrReleaseIsASuccess) {
  Invoked stopped = client.invoke("stop_all_workbench_sidecars");
  ASSERT_TRUE(stopped.json.has_value()) << stopped.error.value_or("");
  EXPECT_EQ(*stopped.json, "null");
  // No pick in this test handed out this id; releasing it must still answer null instead of an
  // error.
  Invoked released =
      client.invoke("release_drive_upload_folder", {{"selectionId", "never-picked"}});
  ASSERT_TRUE(released.json.has_value()) << released.error.value_or("");
  EXPECT_EQ(*released.json, "null");
}

}  // namespace
}  // namespace ostrel::testlib
