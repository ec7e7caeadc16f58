#pragma once
// Reading a facility call's JSON arguments; each error names the argument.

#include <optional>
#include <string>
#include <vector>

#include "shell/request.hpp"
#include "support/result.hpp"

namespace ostrel::facilities {

using shell::Json;

class Args {
 public:
  // Fails for a raw body or a payload that is not an object.
  static Result<Args> of(const shell::CommandRequest &request);

  bool has(const std::string &key) const;
  const Json &raw(const std::string &key) const;  // null when absent
  Result<std::string> string(const std::string &key) const;
  Result<std::optional<std::string>> optional_string(const std::string &key) const;
  Result<bool> boolean(const std::string &key, bool fallback) const;
  Result<std::uint64_t> unsigned_int(const std::string &key) const;
  Result<std::vector<std::string>> strings(const std::string &key) const;
  // A nested object (absent or null: an empty one).
  Result<Args> object(const std::string &key) const;

 private:
  explicit Args(Json value) : value_(std::move(value)) {}
  Json value_;
};

// Answers the request with the result or its error text.
void answer(shell::CommandRequest &request, Result<Json> result);
void answer(shell::CommandRequest &request, const Status &status);

}  // namespace ostrel::facilities
