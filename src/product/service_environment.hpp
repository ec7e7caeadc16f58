#pragma once
// The service addresses of the build environment this program is built for.

#include <nlohmann/json.hpp>
#include <string_view>

#include "product/build_variant.hpp"
#include "product/service_endpoints.hpp"

namespace ostrel::service_environment {

// Fixed at build time; never read from the environment or a file.
inline constexpr std::string_view BUILD_ENVIRONMENT = "prod";

// The build environment's set, borrowed from the process-wide brand. Stops the
// program when the brand has no entry for it (exact key, letter case included).
const ServiceEndpoints &endpoints();
const ServiceEndpoints &endpoints(const build_variant::Brand &brand);

// {"service":…,"llmGateway":…,"mcp":… or null}: all three members, in this order.
nlohmann::ordered_json to_json(const ServiceEndpoints &endpoints);

}  // namespace ostrel::service_environment
