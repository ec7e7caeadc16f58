#pragma once
// The permission manifests of the shell's facilities: which permission
// identifiers exist and which commands each one allows or denies.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::permissions {

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  // Identifiers of this manifest's permissions, or qualified identifiers
  // ("core:path:default") of another manifest's permission or default set.
  std::vector<std::string> members;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // by identifier
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Facility key ("core:window", "shell") to its manifest, keys in byte order.
using ManifestMap = std::map<std::string, Manifest>;

// The compiled-in manifests of every facility the web interface can call.
ManifestMap facility_manifests();

// The name a facility's commands are called under: its key without "core:".
std::string facility_name(const std::string &facility_key);

// The command key of a facility's command: "plugin:<facility>|<command>".
std::string command_key(const std::string &facility_key, const std::string &command);

}  // namespace ostrel::permissions
