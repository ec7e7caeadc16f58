/*
 * Holds the brand definition as one JSON literal and hands out a view of it, with no check of its
 * own. The text is parsed when brand() is first called, and that call stops the program if a
 * required key is missing or has the wrong type, so a bad edit here compiles and shows only at run
 * time.
 */
#include "product/build_variant.hpp"

namespace ostrel::build_variant {

// One line of compact JSON, keys in ascending order. Keys the host does not
// read (apps, copyright, updaterPublicKey, ...) serve the web interface and
// the packaging of the same brand.
std::string_view brand_definition_text() {
  // The view points into a string literal that lives as long as the program, so a caller may keep
  // it without copying. The raw form lets the JSON quotes stand unescaped. In services, prod has
  // no mcp while dev has one; the reader accepts both.
  static constexpr std::string_view text =
      R"BRAND({"apps":{"isolatedTest":{"identifier":"example.ostrel.desktop.isolated-test","productName":"Ostrel Test"},"standard":{"identifier":"example.ostrel.desktop","productName":"Ostrel"}},"artifactMarkers":[],"assetNamePrefixes":["Ostrel"],"cliCommand":"ostrel","copyright":{"en-US":"Copyright © 2026 Ostrel. All rights reserved.","zh-CN":"版权所有 © 2026 Ostrel。保留所有权利。"},"dataHomes":{"dev":".ostrel-server-test","isolatedTest":".ostrel-desktop-test","prod":".ostrel-server","runtime":".ostrel-server"},"displayName":"Ostrel","foreignHomeEnv":["VELTAN_SERVER_HOME","VELTAN_HOME"],"iconDir":"icons/ostrel","legacyAuthMigration":false,"links":{"pricing":null,"privacyPolicy":"https://www.ostrel.example/privacy/","teamInvitation":"https://console.ostrel.example/","termsOfService":"https://www.ostrel.example/terms/"},"migration":{"extension":"ostrel-migration","format":"ostrel-migration","mediaType":"application/vnd.ostrel.migration"},"platformCode":"ostrel","platforms":["darwin"],"presentations":{},"runtimeHomeOverrideEnv":["OSTREL_SERVER_HOME"],"serverHomeOverrideEnv":["OSTREL_SERVER_HOME"],"services":{"dev":{"llmGateway":"https://llm.dev.veltan.example","mcp":"https://mcp.dev.veltan.example/mcp","memory":"https://memory.dev.veltan.example","service":"https://api.dev.veltan.example"},"prod":{"llmGateway":"https://llm.veltan.example","memory":"https://memory.veltan.example","service":"https://api.veltan.example"}},"updater":true,"updaterPublicKey":"dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNDdCOTEzNjkwNTc4RkIzMwpSV1F6KzNnRmFSTzVSeGVCcnMzNi9zVzZ5MXUwdi9kTmZUaE1UOVFHYWVnMW03R3orWnlKbXVsawo="})BRAND";
  return text;
}

}  // namespace ostrel::build_variant
