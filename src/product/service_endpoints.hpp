#pragma once
// The remote service addresses of one build environment, as the brand
// definition gives them (not parsed or checked here; each consumer does that).

#include <optional>
#include <string>

namespace ostrel::service_environment {

struct ServiceEndpoints {
  std::string service;
  std::string llm_gateway;
  std::optional<std::string> mcp;

  bool operator==(const ServiceEndpoints &) const = default;
};

}  // namespace ostrel::service_environment
