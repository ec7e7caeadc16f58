// Runs the embedding tool on a small web folder and checks what it writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "testlib/testlib.hpp"

// POSIX leaves it to the program to declare this variable; it is handed to posix_spawn so that the
// tool inherits the test's environment.
extern char **environ;

namespace ostrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Works out the expected hash source directly with OpenSSL, independently of the tool. The 32-byte
// digest becomes 44 base64 characters and a terminating zero, which fits the 64-byte buffer; the
// returned length leaves out the zero.
std::string sha256_source(const std::string &bytes) {
  unsigned char digest[32];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  unsigned char b64[64];
  const int len = EVP_EncodeBlock(b64, digest, 32);
  return "'sha256-" + std::string(reinterpret_cast<char *>(b64), static_cast<std::size_t>(len)) +
         "'";
}

int run_tool(const std::string &in, const std::string &out) {
  const std::string tool = (testlib::build_dir() / "tools" / "embed_assets").string();
  // The argument array takes pointers to non-const char, hence the casts, and must end with a null
  // pointer. The strings have to stay alive until the spawn call returns.
  std::vector<char *> argv = {const_cast<char *>(tool.c_str()), const_cast<char *>(in.c_str()),
                              const_cast<char *>(out.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number directly, so any value but 0 means that no child exists to
  // wait for.
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool ended by a signal has no exit status and is reported as -1, so a crash cannot look like
  // success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EmbedTool, KeysFilesAndHashesInlineScriptsAndJavaScript) {
  testlib::TempDir dir;
  const std::string app_js = "console.log('app');\n";
  const std::string first = "window.a = 1;";
  // The unfinished closing tag must not end the script, and the newlines at both ends belong to
  // the hashed text.
  const std::string second = "\n  window.b = \"</scrip\";\n";
  std::filesystem::create_directories(dir / "web/assets");
  // Upper-case tags and a > inside a quoted attribute must be understood, while a script with src
  // and one inside an HTML comment must not be hashed.
  testlib::write_file(dir / "web/index.html", "<html><head><SCRIPT type=\"module\">" + first +
                                                  "</SCRIPT>\n"
                                                  "<script src=\"app.js\">/* ignored */</script>\n"
                                                  "<!-- <script>commented()</script> -->\n"
                                                  "<script data-x='>'>" +
                                                  second + "</script></head></html>");
  testlib::write_file(dir / "web/assets/app.js", app_js);
  testlib::write_file(dir / "web/empty.txt", "");
  testlib::write_file(dir / "web/a\"b\\c?\n.txt", "odd name");
  const std::string out = (dir / "table.cpp").string();
  ASSERT_EQ(run_tool((dir / "web").string(), out), 0);
  const std::string table = testlib::read_file(out);

  EXPECT_THAT(table, HasSubstr("\"/index.html\"sv"));
  EXPECT_THAT(table, HasSubstr("\"/assets/app.js\"sv"));
  EXPECT_THAT(table, HasSubstr("\"/empty.txt\"sv"));
  EXPECT_THAT(table, HasSubstr(R"("/a\"b\\c\077\012.txt"sv)"));  // escaped as a C++ literal
  // The size is that of the content, "odd name", which is 8 bytes; the name needs escaping here
  // too, since a raw newline would end the comment.
  EXPECT_THAT(table, HasSubstr(R"(// /a\"b\\c\077\012.txt (8 bytes))"));
  EXPECT_THAT(table, HasSubstr(sha256_source(app_js)));
  EXPECT_THAT(table, HasSubstr(sha256_source(first)));
  EXPECT_THAT(table, HasSubstr(sha256_source(second)));
  EXPECT_THAT(table, Not(HasSubstr(sha256_source("/* ignored */"))));
  EXPECT_THAT(table, Not(HasSubstr(sha256_source("commented()"))));
  // Only app.js counts as a script file; the two inline hashes are kept out of this list.
  EXPECT_THAT(table, HasSubstr("std::span<const std::string_view>(kScriptHashes, 1u)"));
}

TEST(EmbedTool, RefusesAMissingFolder) {
  testlib::TempDir dir;
  EXPECT_NE(run_tool((dir / "absent").string(), (dir / "out.cpp").string()), 0);
}

}  // namespace
}  // namespace ostrel
