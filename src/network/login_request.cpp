#include "network/login_request.hpp"

#include <optional>
#include <vector>

#include "shell/types.hpp"
#include "support/utf8.hpp"

namespace ostrel::desktop_login {
namespace {

namespace json = support::json;

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Digits with at most one leading "+", within 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::string_view> split_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < head.size();) {
    std::size_t nl = head.find('\n', pos);
    std::string_view line = head.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl == std::string_view::npos ? head.size() : nl + 1;
  }
  return lines;
}

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::size_t pos = 0; pos < line.size();) {
    std::size_t start = line.find_first_not_of(" \t\f\v", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\f\v", start);
    words.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    pos = end == std::string_view::npos ? line.size() : end;
  }
  return words;
}

// The first "state" pair of the query, as written.
std::string_view query_state(std::string_view query) {
  std::size_t pos = 0;
  while (pos <= query.size()) {
    std::size_t amp = query.find('&', pos);
    std::string_view pair = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == "state") return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return {};
}

Verdict answer(int code, std::string text) {
  Verdict v;
  v.code = code;
  v.text = std::move(text);
  return v;
}

}  // namespace

void RequestReader::fail(std::string message) {
  error_ = std::move(message);
  done_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
}

void RequestReader::add(std::string_view bytes) {
  if (done_) return;
  const std::size_t searched = buffer_.size();
  buffer_.append(bytes);
  if (body_start_ == std::string::npos) {
    // Only the new bytes and the three before them can complete a blank line.
    const std::size_t head_end = buffer_.find("\r\n\r\n", searched < 3 ? 0 : searched - 3);
    if (head_end == std::string::npos) {
      if (buffer_.size() > kMaxHead) fail("Login callback request headers too large");
      return;
    }
    body_start_ = head_end + 4;
    parse_head();
    if (done_) return;
  }
  take_body();
}

void RequestReader::end_of_stream() {
  if (done_) return;
  fail(body_start_ == std::string::npos ? "Invalid login callback request format"
                                        : "Incomplete login callback request body");
}

void RequestReader::read_failed(std::string_view error) {
  if (done_) return;
  fail(std::string(body_start_ == std::string::npos ? "Failed to read login callback request: "
                                                    : "Failed to read login callback request body: ") +
       std::string(error));
}

void RequestReader::parse_head() {
  const std::string head = support::lossy_utf8(std::string_view(buffer_).substr(0, body_start_ - 4));
  const auto lines = split_lines(head);
  if (lines.empty()) return fail("Missing login callback request line");
  const auto words = split_words(lines[0]);
  if (words.empty()) return fail("Missing login callback request method");
  if (words.size() < 2) return fail("Missing login callback request path");
  request_.method = std::string(words[0]);
  request_.target = std::string(words[1]);

  // The last Content-Length counts; none means no body.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    if (!shell::iequals_ascii(trim(lines[i].substr(0, colon)), "content-length")) continue;
    auto parsed = parse_length(trim(lines[i].substr(colon + 1)));
    if (!parsed) return fail("Invalid login callback Content-Length");
    length_ = *parsed;
  }
  if (length_ > kMaxBody) return fail("Login callback request body too large");
}

void RequestReader::take_body() {
  if (buffer_.size() - body_start_ < length_) return;
  // Bytes past the declared length are ignored.
  request_.body = buffer_.substr(body_start_, static_cast<std::size_t>(length_));
  if (!support::is_valid_utf8(request_.body)) return fail("Login callback request body is not valid UTF-8");
  done_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
}

Verdict judge(const HttpRequest &request, std::string_view state) {
  if (shell::iequals_ascii(request.method, "OPTIONS")) {
    Verdict v;
    v.kind = Verdict::Kind::preflight;
    v.code = 204;
    return v;
  }
  if (!shell::iequals_ascii(request.method, "POST")) return answer(405, "Method not allowed");

  const std::string_view target = request.target;
  const std::size_t question = target.find('?');
  if (target.substr(0, question) != kCallbackPath) return answer(404, "Not found");
  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  if (query_state(query) != state) return answer(403, "Invalid login state");

  auto parsed = json::parse(request.body);
  if (!parsed) return answer(400, "Invalid login callback JSON: " + parsed.error());
  const json::Value &payload = *parsed;
  const bool state_ok = payload.is_object() && payload.contains("state") && payload["state"].is_string() &&
                        payload["state"].get_ref<const std::string &>() == state;
  if (!state_ok) return answer(403, "Invalid login payload state");
  if (!payload.contains("session")) return answer(400, "Missing session in login callback");

  Verdict v;
  v.kind = Verdict::Kind::callback;
  v.code = 200;
  v.session = payload["session"];
  return v;
}

}  // namespace ostrel::desktop_login
