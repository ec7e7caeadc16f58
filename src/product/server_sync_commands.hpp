#pragma once
// The two synchronous local-server helpers of the web interface: the desktop
// data directory and the service endpoints of the build.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "product/build_variant.hpp"
#include "product/server_homes.hpp"
#include "product/service_endpoints.hpp"
#include "support/result.hpp"

namespace ostrel::veltan_server {

// An owned copy of the build environment's endpoints.
service_environment::ServiceEndpoints effective_endpoints();
service_environment::ServiceEndpoints effective_endpoints(const build_variant::Brand &brand);

// Body of `veltan_server_service_endpoints`: never rejects.
nlohmann::ordered_json veltan_server_service_endpoints();

// `desktop` below the data home, created with its parents and made private
// (0700). Fails with the data home's error or a fixed text.
Result<std::filesystem::path> desktop_data_dir(const build_variant::Brand &brand,
                                               const EnvLookup &env, const HomeDirLookup &home_dir);

// Body of `veltan_server_desktop_data_dir`: the directory as text, invalid
// UTF-8 replaced by U+FFFD.
Result<std::string> veltan_server_desktop_data_dir();
Result<std::string> veltan_server_desktop_data_dir(const build_variant::Brand &brand,
                                                   const EnvLookup &env,
                                                   const HomeDirLookup &home_dir);

}  // namespace ostrel::veltan_server
