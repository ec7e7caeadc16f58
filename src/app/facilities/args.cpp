/*
 * Reads a request's JSON payload as an object and hands out typed values by key. Args::of comes
 * first, as it refuses payloads the getters could not search. The getters test has before reading,
 * which makes an absent key and a null value the same case; a value of the wrong type is an error,
 * not a default. The answer functions then turn a finished result into the responder's resolve or
 * reject.
 */
#include "app/facilities/args.hpp"

namespace ostrel::facilities {
namespace {

Failure invalid(const std::string &key, const char *expected) {
  return fail("invalid argument `" + key + "`: expected " + expected);
}

Failure missing(const std::string &key) { return fail("missing required argument `" + key + "`"); }

}  // namespace

Result<Args> Args::of(const shell::CommandRequest &request) {
  const Json *payload = std::get_if<Json>(&request.payload);
  if (!payload) return fail("the command takes JSON arguments, not a raw body");
  // A null payload counts as no arguments, so a command with only optional ones can be called
  // without an object.
  if (payload->is_null()) return Args(Json::object());
  if (!payload->is_object()) return fail("the command's arguments must be an object");
  return Args(*payload);
}

bool Args::has(const std::string &key) const {
  return value_.contains(key) && !value_.at(key).is_null();
}

const Json &Args::raw(const std::string &key) const {
  // Static because a reference is returned: a local value would be gone by the time the caller
  // reads it.
  static const Json null;
  return value_.contains(key) ? value_.at(key) : null;
}

Result<std::string> Args::string(const std::string &key) const {
  if (!has(key)) return missing(key);
  if (!raw(key).is_string()) return invalid(key, "a string");
  return raw(key).get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(const std::string &key) const {
  if (!has(key)) return std::optional<std::string>();
  if (!raw(key).is_string()) return invalid(key, "a string");
  return std::optional(raw(key).get<std::string>());
}

Result<bool> Args::boolean(const std::string &key, bool fallback) const {
  // The fallback stands in only for an absent or null value; the text "true" or the number 1 is
  // refused below.
  if (!has(key)) return fallback;
  if (!raw(key).is_boolean()) return invalid(key, "a boolean");
  return raw(key).get<bool>();
}

Result<std::uint64_t> Args::unsigned_int(const std::string &key) const {
  if (!has(key)) return missing(key);
  // Nothing is converted: -1, 1.5 and the text "7" are all refused.
  if (!raw(key).is_number_unsigned()) return invalid(key, "an unsigned integer");
  return raw(key).get<std::uint64_t>();
}

Result<std::vector<std::string>> Args::strings(const std::string &key) const {
  if (!has(key)) return std::vector<std::string>();
  if (!raw(key).is_array()) return invalid(key, "a list of strings");
  std::vector<std::string> out;
  for (const auto &item : raw(key)) {
    // One item that is not text fails the whole call, so no partial list gets out.
    if (!item.is_string()) return invalid(key, "a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Args> Args::object(const std::string &key) const {
  // Callers can read optional settings from the result without first checking that the object was
  // sent.
  if (!has(key)) return Args(Json::object());
  if (!raw(key).is_object()) return invalid(key, "an object");
  return Args(raw(key));
}

void answer(shell::CommandRequest &request, Result<Json> result) {
  if (result) return request.responder.resolve(std::move(*result));
  request.responder.reject(result.error());
}

void answer(shell::CommandRequest &request, const Status &status) {
  // A Status carries no value, so success is answered with null.
  if (status) return request.responder.resolve(nullptr);
  request.responder.reject(status.error());
}

}  // namespace ostrel::facilities
