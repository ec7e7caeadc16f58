/*
 * Picks the build environment's endpoints out of a brand and writes them as JSON. The returned
 * reference points into the brand passed in, so that brand must outlive it.
 */
#include "product/service_environment.hpp"

#include "support/fatal.hpp"

namespace ostrel::service_environment {

const ServiceEndpoints &endpoints() { return endpoints(build_variant::brand()); }

const ServiceEndpoints &endpoints(const build_variant::Brand &brand) {
  auto found = brand.services.find(std::string(BUILD_ENVIRONMENT));
  if (found == brand.services.end())
    support::stop_program("the build brand must define services for the build environment");
  return found->second;
}

nlohmann::ordered_json to_json(const ServiceEndpoints &endpoints) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["service"] = endpoints.service;
  out["llmGateway"] = endpoints.llm_gateway;
  // A missing mcp is written as an explicit null, so the member is always present.
  out["mcp"] =
      endpoints.mcp ? nlohmann::ordered_json(*endpoints.mcp) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace ostrel::service_environment
