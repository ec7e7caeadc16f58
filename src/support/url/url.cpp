/*
 * Rebuilds text from the parts a parsed Url holds, derives its origin, and edits single parts in
 * place. Parts are stored already encoded, so path() and href() only join them with their
 * delimiters. The setters encode or parse their input before storing it, and set_path() goes back
 * through the parser's path states.
 */
#include "support/url/url.hpp"

#include <string>

#include "support/url/encoding.hpp"
#include "support/url/parser.hpp"

namespace ostrel::support {

using url_detail::EncodeSet;

bool Url::is_special() const { return url_detail::is_special_scheme(scheme_); }

std::optional<uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::string Url::path() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const std::string &segment : segments_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_;
  out.push_back(':');
  if (has_host()) {
    out += "//";
    // With a password but no username the result is ":p@", so the password is still written.
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // For segments "" and "p" this gives "foo:/.//p"; parsing it again drops the "." and restores
    // both segments.
    out += "/.";  // keeps "//" at the path's start from reading as an authority
  }
  out += path();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries another URL as its path and takes that one's origin, but only for http
    // and https. The recursion therefore ends after one level.
    Result<Url> inner = parse_url(path());
    if (inner.ok() && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin{};
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    return Origin{false, scheme_, host_, port_};
  }
  return Origin{};
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

// An opaque origin does not even equal a copy of itself. Ports compare as stored, with defaults
// already dropped by the parser.
bool same_origin(const Origin &a, const Origin &b) {
  return !a.opaque && !b.opaque && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

namespace {
// A file URL is refused even when it names a host. The setters then return without changing
// anything.
bool cannot_have_credentials_or_port(const Url &url) {
  return url.host_kind() == HostKind::None || url.host_kind() == HostKind::Empty ||
         url.scheme() == "file";
}
}  // namespace

void Url::set_username(std::string_view value) {
  if (cannot_have_credentials_or_port(*this)) return;
  username_ = url_detail::percent_encode(value, EncodeSet::Userinfo);
}

void Url::set_password(std::string_view value) {
  if (cannot_have_credentials_or_port(*this)) return;
  password_ = url_detail::percent_encode(value, EncodeSet::Userinfo);
}

void Url::set_path(std::string_view value) {
  if (opaque_path_) return;
  // The path states only append, so old segments would otherwise stay in front of the new ones.
  segments_.clear();
  url_detail::parse_path_override(*this, value);
}

void Url::set_query(std::optional<std::string_view> value) {
  if (!value) {
    query_.reset();
    return;
  }
  std::string text = url_detail::remove_tab_newline(*value);
  std::string_view v = text;
  if (!v.empty() && v.front() == '?') v.remove_prefix(1);
  query_ = url_detail::percent_encode(v, is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
}

void Url::set_fragment(std::optional<std::string_view> value) {
  if (!value) {
    fragment_.reset();
    return;
  }
  std::string text = url_detail::remove_tab_newline(*value);
  // v points into text, which must therefore live until the encoding below is done.
  std::string_view v = text;
  if (!v.empty() && v.front() == '#') v.remove_prefix(1);
  fragment_ = url_detail::percent_encode(v, EncodeSet::Fragment);
}

}  // namespace ostrel::support
