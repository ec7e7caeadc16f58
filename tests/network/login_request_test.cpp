/*
 * Feeds raw HTTP bytes to RequestReader in pieces and compares the resulting request or error
 * text. The order of calls matters: add() until done(), then end_of_stream() or read_failed() if
 * the input stops early, and error() before request(). What comes out must not depend on where the
 * bytes were split.
 */
#include "network/login_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::desktop_login {
namespace {

// What the reader made of the bytes: the 400 text, or the request.
std::string outcome(const std::string &bytes, std::size_t chunk) {
  RequestReader reader;
  // Stops feeding once the reader is done, so later chunks of surplus bytes are not offered to it.
  for (std::size_t pos = 0; pos < bytes.size() && !reader.done(); pos += chunk)
    reader.add(std::string_view(bytes).substr(pos, chunk));
  // Ending the stream turns a half-read request into an error, so one of the two results below is
  // ready.
  if (!reader.done()) reader.end_of_stream();
  if (!reader.error().empty()) return "error: " + reader.error();
  const auto &r = reader.request();
  return r.method + " " + r.target + " [" + r.body + "]";
}

TEST(LoginRequest, EverySplitOfTheBytesReadsTheSame) {
  // Bytes past Content-Length are dropped, and of two such headers the later wins, with a plus
  // sign allowed: 2 then +3 reads "abc". The number 18446744073709551616 is 2^64, one more than 64
  // bits hold. The byte C3 opens a two-byte UTF-8 character that "(" cannot complete.
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"POST /p?state=s HTTP/1.1\r\nContent-Length: 4\r\n\r\nbodyextra", "POST /p?state=s [body]"},
      {"OPTIONS * HTTP/1.1\r\n\r\n", "OPTIONS * []"},
      {"POST /p HTTP/1.1\r\ncontent-length: 2\r\nContent-Length: +3\r\n\r\nabc", "POST /p [abc]"},
      {"POST /p HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", "error: Incomplete login callback request body"},
      {"POST /p HTTP/1.1\r\n", "error: Invalid login callback request format"},
      {"POST /p HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", "error: Login callback request body too large"},
      {"POST /p HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
       "error: Invalid login callback Content-Length"},
      {"POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xc3(", "error: Login callback request body is not valid UTF-8"},
      {" \r\n\r\n", "error: Missing login callback request method"},
      {"POST " + std::string(20000, 'a'), "error: Login callback request headers too large"},
  };
  for (const auto &c : cases) {
    // Chunks of one byte put a boundary at every position, also inside line ends and characters.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{17}, kReadChunk})
      EXPECT_EQ(outcome(c.bytes, chunk), c.expected) << c.bytes.substr(0, 60) << " in chunks of " << chunk;
  }
}

TEST(LoginRequest, ReadErrorsNameThePartBeingRead) {
  RequestReader head;
  // No blank line has come yet, so the failure belongs to the head.
  head.add("POST / HTTP/1.1\r\n");
  head.read_failed("Connection timed out");
  EXPECT_EQ(head.error(), "Failed to read login callback request: Connection timed out");

  RequestReader body;
  // The head is complete and two of five body bytes are in, so the failure belongs to the body.
  body.add("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab");
  body.read_failed("Connection reset by peer");
  EXPECT_EQ(body.error(), "Failed to read login callback request body: Connection reset by peer");

  // A finished request keeps its outcome.
  RequestReader done;
  done.add("GET / HTTP/1.1\r\n\r\n");
  done.read_failed("late");
  done.add("more");
  EXPECT_TRUE(done.error().empty());
  EXPECT_EQ(done.request().method, "GET");
}

}  // namespace
}  // namespace ostrel::desktop_login
