/*
 * Turns URL text into a Url by feeding it byte by byte to a state machine, and replays only the
 * path states for the path setter. parse_with() checks and trims the input, then run() calls
 * step() for each position. step() reads the byte under the current state, writes finished parts
 * straight into the Url and picks the next state. A state that hands its byte on moves the
 * position back by one, because run() advances after each step. The end of input is fed in as a
 * value of its own, so the last part is closed like the others. A relative reference takes its
 * missing parts from the base.
 */
#include "support/url/parser.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "support/url/encoding.hpp"
#include "support/url/host.hpp"

namespace ostrel::support {

using url_detail::append_encoded;
using url_detail::ascii_lower;
using url_detail::EncodeSet;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_digit;

namespace {

// at() returns bytes as 0 to 255, so -1 cannot be confused with a byte such as 0xFF.
constexpr int kEof = -1;

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The pair counts only when the segment ends right after it: "C|" and "C:/x" match, while "C:x" is
// an ordinary name.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// Segments are tested in their encoded form, where a dot may still be spelled %2e or %2E. Those
// spellings must act as dots too, or "/a/%2e%2e/b" would keep three segments instead of one.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// The cast matters where char is signed: bytes from 0x80 up would be negative, pass the test, and
// have UTF-8 text stripped from both ends of the input.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

// The comparison is exact, so callers pass lower case; the parser lowers scheme letters while it
// buffers them.
bool url_detail::is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::string url_detail::remove_tab_newline(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// "file" is special but has no port, so it yields nullopt like an unknown scheme.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Each state says how step() reads the next byte. This enum and UrlParser stay outside the unnamed
// namespace because Url befriends ostrel::support::UrlParser; a class inside it would be a
// different type without access to the private fields.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
  Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

// The basic URL parser. A state override is used only by the path setter.
class UrlParser {
 public:
  // Keeps a reference to url and the base pointer, so both must outlive the parser. Parts are
  // written as they are recognised, so after a failed run url may be half filled.
  UrlParser(std::string input, const Url *base, Url &url, std::optional<State> override_state)
      : in_(std::move(input)), base_(base), url_(url), override_(override_state) {}

  Status run() {
    state_ = override_ ? *override_ : State::SchemeStart;
    const auto end = static_cast<std::ptrdiff_t>(in_.size());
    for (p_ = 0;; ++p_) {
      OSTREL_TRY(step(at(p_)));
      // Tested after the step, on the position the step left behind. A state that steps back from
      // the end leaves p_ at end - 1, so the loop continues and the next state sees the end again;
      // a state that leaves p_ alone there finishes the parse.
      if (p_ >= end) return ok();
    }
  }

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[static_cast<size_t>(i)])
                                                         : kEof;
  }
  std::string_view remaining() const {
    auto next = static_cast<size_t>(p_ + 1);
    return next < in_.size() ? std::string_view(in_).substr(next) : std::string_view();
  }
  std::string_view from_pointer() const {
    auto here = static_cast<size_t>(p_);
    return here < in_.size() ? std::string_view(in_).substr(here) : std::string_view();
  }
  bool special() const { return url_detail::is_special_scheme(url_.scheme_); }

  void shorten_path() {
    auto &path = url_.segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // Needs a non-null base_. Scheme, path and query are left to the calling state, since how much
  // of them is inherited depends on the next byte.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.ipv4_ = base_->ipv4_;
    url_.ipv6_ = base_->ipv6_;
    url_.port_ = base_->port_;
  }

  // Replaces kind, text and both addresses together, so no address of an earlier host stays
  // behind.
  void set_host(url_detail::ParsedHost host) {
    url_.host_kind_ = host.kind;
    url_.host_ = std::move(host.text);
    url_.ipv4_ = host.ipv4;
    url_.ipv6_ = host.ipv6;
  }

  void set_empty_host() { set_host(url_detail::ParsedHost{HostKind::Empty, "", 0, {}}); }

  Status step(int c);

  std::string in_;
  const Url *base_;
  Url &url_;
  std::optional<State> override_;
  State state_ = State::SchemeStart;
  // Signed, because states may move it to -1 before run() advances it to 0.
  std::ptrdiff_t p_ = 0;
  // Text of the part being read. States empty it before moving on, with two exceptions:
  // SchemeStart passes on the first letter, and FileHost passes a drive letter to Path.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Stays set across further "@" signs, so in "u:p@q@h" the text "q" still goes to the password.
  bool password_token_seen_ = false;
  uint32_t port_value_ = 0;  // saturates above 65535
};

Status UrlParser::step(int c) {
  switch (state_) {
    case State::SchemeStart:
      if (is_ascii_alpha(c)) {
        buffer_.push_back(ascii_lower(static_cast<char>(c)));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        --p_;
      }
      return ok();

    case State::Scheme:
      if (c != kEof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) {
        buffer_.push_back(ascii_lower(static_cast<char>(c)));
      } else if (c == ':') {
        url_.scheme_ = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::File;
        } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (!remaining().empty() && remaining()[0] == '/') {
          state_ = State::PathOrAuthority;
          // Skips the slash just seen, so PathOrAuthority looks at the byte after it: a second
          // slash starts an authority, anything else a path.
          ++p_;
        } else {
          url_.opaque_path_ = true;
          url_.opaque_.clear();
          state_ = State::OpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::NoScheme;
        // What looked like a scheme was not one, as with "a/b" or "abc". run() advances from -1 to
        // 0, and the whole input is read again as a relative reference.
        p_ = -1;
      }
      return ok();

    case State::NoScheme:
      // A base with an opaque path has no segments to resolve against, so only a bare fragment is
      // accepted: "#x" works on "mailto:a@b", but "x" and empty input fail.
      if (!base_ || (base_->opaque_path_ && c != '#')) return fail("relative URL without a base");
      if (base_->opaque_path_ && c == '#') {
        url_.scheme_ = base_->scheme_;
        url_.opaque_path_ = true;
        url_.opaque_ = base_->opaque_;
        url_.query_ = base_->query_;
        url_.fragment_ = "";
        state_ = State::Fragment;
      } else if (base_->scheme_ != "file") {
        state_ = State::Relative;
        --p_;
      } else {
        state_ = State::File;
        --p_;
      }
      return ok();

    case State::SpecialRelativeOrAuthority:
      if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::Relative;
        --p_;
      }
      return ok();

    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --p_;
      }
      return ok();

    case State::Relative:
      // Must come first, because special() reads url_.scheme_ and decides whether a backslash
      // counts as a slash.
      url_.scheme_ = base_->scheme_;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::RelativeSlash;
      } else {
        copy_authority_from_base();
        url_.segments_ = base_->segments_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::Fragment;
        } else if (c != kEof) {
          // A new path drops the base's query, and shorten_path() removes the base's last segment:
          // "c" against "/a/b?q" gives "/a/c". At the end of input neither happens, so an empty
          // reference keeps both path and query.
          url_.query_.reset();
          shorten_path();
          state_ = State::Path;
          --p_;
        }
      }
      return ok();

    case State::RelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::Authority;
      } else {
        // A single slash keeps the base's host but none of its path, so segments_ stays empty
        // here.
        copy_authority_from_base();
        state_ = State::Path;
        --p_;
      }
      return ok();

    case State::SpecialAuthoritySlashes:
      state_ = State::SpecialAuthorityIgnoreSlashes;
      if (c == '/' && !remaining().empty() && remaining()[0] == '/') {
        ++p_;
      } else {
        --p_;
      }
      return ok();

    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --p_;
      }
      return ok();

    case State::Authority:
      if (c == '@') {
        // An earlier "@" turned out to belong to the credentials, so it is put back in encoded
        // form: in "a@b@h" the second "@" finds "b" buffered and appends "%40b" to the username.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char b : buffer_) {
          // Only the first ":" separates username from password; later ones are part of the
          // password.
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                         static_cast<unsigned char>(b), EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return ok();

    case State::Host:
      // Inside brackets a colon belongs to an IPv6 literal such as "[::1]" and must not start the
      // port.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return fail("empty host");
        set_host(OSTREL_TRY(url_detail::parse_host(buffer_, !special())));
        buffer_.clear();
        state_ = State::Port;
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        // PathStart has to see the delimiter itself, since it may open the path, query or
        // fragment.
        --p_;
        if (special() && buffer_.empty()) return fail("empty host");
        set_host(OSTREL_TRY(url_detail::parse_host(buffer_, !special())));
        buffer_.clear();
        state_ = State::PathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_.push_back(static_cast<char>(c));
      }
      return ok();

    case State::Port:
      if (is_ascii_digit(c)) {
        buffer_.push_back('0');  // only marks that a digit was seen
        // Capping at 65536 keeps the sum within 32 bits however many digits follow, and the value
        // stays marked as too large. Leading zeros are harmless: "00080" is 80.
        port_value_ = std::min<uint32_t>(port_value_ * 10 + static_cast<uint32_t>(c - '0'), 65536);
      } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (!buffer_.empty()) {
          if (port_value_ > 65535) return fail("invalid port number");
          const auto port = static_cast<uint16_t>(port_value_);
          if (default_port(url_.scheme_) == port) {
            url_.port_.reset();
          } else {
            url_.port_ = port;
          }
          buffer_.clear();
        }
        state_ = State::PathStart;
        --p_;
      } else {
        return fail("invalid port number");
      }
      return ok();

    case State::File:
      url_.scheme_ = "file";
      set_empty_host();
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else if (base_ && base_->scheme_ == "file") {
        copy_authority_from_base();
        url_.segments_ = base_->segments_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query_.reset();
          // A reference that starts with a drive letter replaces the whole base path; otherwise
          // only the last segment goes, as in Relative.
          if (!starts_with_windows_drive_letter(from_pointer())) {
            shorten_path();
          } else {
            url_.segments_.clear();
          }
          state_ = State::Path;
          --p_;
        }
      } else {
        state_ = State::Path;
        --p_;
      }
      return ok();

    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ && base_->scheme_ == "file") {
          copy_authority_from_base();
          url_.username_.clear();
          url_.password_.clear();
          url_.port_.reset();
          if (!starts_with_windows_drive_letter(from_pointer()) && !base_->segments_.empty() &&
              is_normalized_windows_drive_letter(base_->segments_[0])) {
            url_.segments_.push_back(base_->segments_[0]);
          }
        }
        state_ = State::Path;
        --p_;
      }
      return ok();

    case State::FileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          state_ = State::Path;  // the buffer becomes the first path segment
        } else if (buffer_.empty()) {
          set_empty_host();
          state_ = State::PathStart;
        } else {
          url_detail::ParsedHost host = OSTREL_TRY(url_detail::parse_host(buffer_, false));
          if (host.text == "localhost") host = url_detail::ParsedHost{HostKind::Empty, "", 0, {}};
          set_host(std::move(host));
          buffer_.clear();
          state_ = State::PathStart;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return ok();

    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        if (c != '/' && c != '\\') --p_;
      } else if (!override_ && c == '?') {
        url_.query_ = "";
        state_ = State::Query;
      } else if (!override_ && c == '#') {
        url_.fragment_ = "";
        state_ = State::Fragment;
      } else if (c != kEof) {
        state_ = State::Path;
        if (c != '/') --p_;
      } else if (override_ && !url_.has_host()) {
        // Setting an empty path on a URL without a host leaves one empty segment, so path() is
        // "/". With a host, a non-special URL may have an empty path.
        url_.segments_.emplace_back();
      }
      return ok();

    case State::Path: {
      const bool slash = c == '/' || (special() && c == '\\');
      // Under the path setter "?" and "#" do not end the path; they go through the Path encode set
      // like other bytes.
      if (c == kEof || slash || (!override_ && (c == '?' || c == '#'))) {
        if (is_double_dot(buffer_)) {
          shorten_path();
          // A dot segment at the end still leaves a trailing slash: "/a/b/.." gives "/a/", while
          // in "/a/b/../c" the slash after the dots adds nothing and the result is "/a/c".
          if (!slash) url_.segments_.emplace_back();
        } else if (is_single_dot(buffer_) && !slash) {
          url_.segments_.emplace_back();
        } else if (!is_single_dot(buffer_)) {
          if (url_.scheme_ == "file" && url_.segments_.empty() && is_windows_drive_letter(buffer_)) {
            // Stores the drive in its normalised form, "C|" as "C:", which shorten_path() and
            // FileSlash look for.
            buffer_[1] = ':';
          }
          url_.segments_.push_back(buffer_);
        }
        buffer_.clear();
        if (c == '?') {
          url_.query_ = "";
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::Fragment;
        }
      } else {
        append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      }
      return ok();
    }

    case State::OpaquePath:
      if (c == '?') {
        url_.query_ = "";
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::Fragment;
      } else if (c == ' ') {
        // A space right before the query or fragment would be lost on a round trip.
        std::string_view rest = remaining();
        url_.opaque_ += (!rest.empty() && (rest[0] == '?' || rest[0] == '#')) ? "%20" : " ";
      } else if (c != kEof) {
        append_encoded(url_.opaque_, static_cast<unsigned char>(c), EncodeSet::C0Control);
      }
      return ok();

    case State::Query:
      if (c == '#') {
        url_.fragment_ = "";
        state_ = State::Fragment;
      } else if (c != kEof) {
        // query_ must hold a value here, so each transition into Query first sets it to "".
        // Fragment relies on the same rule for fragment_.
        append_encoded(*url_.query_, static_cast<unsigned char>(c),
                       special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
      }
      return ok();

    case State::Fragment:
      if (c != kEof) append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
      return ok();
  }
  return ok();
}

namespace {

Result<Url> parse_with(std::string_view input, const Url *base) {
  // Checked before the bytes are taken apart, since the states encode single bytes and would not
  // notice a broken sequence.
  if (!url_detail::is_valid_utf8(input)) return fail("invalid UTF-8");
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  Url url;
  UrlParser parser(url_detail::remove_tab_newline(input), base, url, std::nullopt);
  OSTREL_TRY(parser.run());
  return url;
}

}  // namespace

Result<Url> parse_url(std::string_view input) { return parse_with(input, nullptr); }

Result<Url> parse_url(std::string_view input, const Url &base) { return parse_with(input, &base); }

// Appends to url.segments_, so the caller clears it first. The scheme and host already in url
// decide how backslashes, drive letters and an empty path are treated.
void url_detail::parse_path_override(Url &url, std::string_view input) {
  UrlParser parser(remove_tab_newline(input), nullptr, url, State::PathStart);
  // The path states cannot fail.
  if (!parser.run().ok()) std::abort();
}

}  // namespace ostrel::support
