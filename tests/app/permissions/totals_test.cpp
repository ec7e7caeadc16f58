// Every total the permission data is known by, checked against the data as
// the program builds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/permissions/manifest.hpp"
#include "app/permissions/permission_table.hpp"

namespace ostrel::permissions {
namespace {

// Collects from both lists into a set, so an allow and deny pair counts its command once. That is
// how the dialog facility comes to 3 commands with 10 permissions: its ask and confirm variants
// all name "message".
std::set<std::string> commands_of(const Manifest &manifest) {
  std::set<std::string> commands;
  for (const auto &[id, permission] : manifest.permissions) {
    commands.insert(permission.allowed_commands.begin(), permission.allowed_commands.end());
    commands.insert(permission.denied_commands.begin(), permission.denied_commands.end());
  }
  return commands;
}

// Resolves a qualified reference ("core:path:default", "shell:allow-open") to
// the command keys it allows, one per allowed command (repeats kept).
void resolve(const ManifestMap &manifests, const std::string &ref,
             std::multiset<std::string> &keys) {
  // Splits at the last colon because a facility key may hold one itself: "core:path:default" gives
  // "core:path" and "default". The assertions here leave this function alone, not the calling
  // test, so a bad reference also shows up as keys missing from the caller's result.
  auto colon = ref.rfind(':');
  ASSERT_NE(colon, std::string::npos) << ref;
  std::string facility = ref.substr(0, colon), id = ref.substr(colon + 1);
  auto manifest = manifests.find(facility);
  ASSERT_NE(manifest, manifests.end()) << ref;
  if (id == "default") {
    // A default set may lead to further sets. "core:default" lists members such as
    // "core:app:default", which hold a colon and are followed as they stand; a plain member such
    // as "allow-open" belongs to the same facility and gets its key put in front.
    ASSERT_TRUE(manifest->second.default_set) << ref;
    for (const auto &member : manifest->second.default_set->members)
      resolve(manifests, member.find(':') == std::string::npos ? facility + ":" + member : member,
              keys);
    return;
  }
  auto permission = manifest->second.permissions.find(id);
  ASSERT_NE(permission, manifest->second.permissions.end()) << ref;
  for (const auto &command : permission->second.allowed_commands)
    keys.insert(command_key(facility, command));
}

TEST(Manifests, FacilitiesInByteOrderWithTheirCounts) {
  struct Row {
    const char *key;
    std::size_t commands, permissions, defaults;
  };
  // The rows stand in the order the map is expected to yield, since the keys are compared as a
  // sequence below. A new facility therefore has to be inserted at its place in byte order, not
  // appended.
  const std::vector<Row> rows = {
      {"core", 0, 0, 9},
      {"core:app", 15, 30, 8},
      {"core:event", 4, 8, 4},
      {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22},
      {"core:path", 8, 16, 8},
      {"core:resources", 1, 2, 1},
      {"core:tray", 12, 24, 12},
      {"core:webview", 18, 36, 4},
      {"core:window", 78, 156, 28},
      {"dialog", 3, 10, 3},
      {"log", 1, 2, 1},
      {"notification", 16, 32, 16},
      {"shell", 5, 10, 1},
      {"store", 14, 28, 14},
      {"updater", 4, 8, 4},
  };
  auto manifests = facility_manifests();
  ASSERT_EQ(manifests.size(), 16u);
  std::vector<std::string> keys;
  for (const auto &[key, manifest] : manifests) keys.push_back(key);
  std::vector<std::string> expected;
  for (const auto &row : rows) expected.push_back(row.key);
  EXPECT_EQ(keys, expected);

  // Summed from the manifests and not from the rows, then compared with the known totals after the
  // loop.
  std::size_t commands = 0, permissions = 0, defaults = 0;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.key);
    const auto &manifest = manifests.at(row.key);
    EXPECT_EQ(commands_of(manifest).size(), row.commands);
    EXPECT_EQ(manifest.permissions.size(), row.permissions);
    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->members.size(), row.defaults);
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema);
    commands += commands_of(manifest).size();
    permissions += manifest.permissions.size();
    defaults += manifest.default_set->members.size();
  }
  EXPECT_EQ(commands, 206u);
  EXPECT_EQ(permissions, 416u);
  EXPECT_EQ(defaults, 140u);
}

// Rebuilds the identifiers a manifest should hold from its command names, checking the content of
// both halves of a pair on the way. The comparison of the two id sets at the end catches a
// permission that no command accounts for, which the lookups alone would not notice.
TEST(Manifests, EveryCommandHasItsAllowAndDenyPair) {
  for (const auto &[key, manifest] : facility_manifests()) {
    SCOPED_TRACE(key);
    std::set<std::string> expected_ids;
    for (const auto &command : commands_of(manifest)) {
      std::string hyphen = command;
      // Commands are spelled with underscores and identifiers with hyphens: "toolkit_version"
      // becomes "allow-toolkit-version" and "deny-toolkit-version".
      std::replace(hyphen.begin(), hyphen.end(), '_', '-');
      for (const char *kind : {"allow-", "deny-"}) {
        const auto &permission = manifest.permissions.at(kind + hyphen);
        EXPECT_EQ(permission.identifier, kind + hyphen);
        const auto &list = std::string(kind) == "allow-" ? permission.allowed_commands
                                                         : permission.denied_commands;
        const auto &other = std::string(kind) == "allow-" ? permission.denied_commands
                                                          : permission.allowed_commands;
        // The list must be exactly this one command, so a permission covering two commands would
        // fail here.
        EXPECT_EQ(list, std::vector<std::string>{command});
        EXPECT_TRUE(other.empty());
        expected_ids.insert(kind + hyphen);
      }
    }
    // The ask and confirm permissions both stand for the command "message", so their identifiers
    // cannot be derived from a command name and are added by hand. They make up the 4 permissions
    // beyond the 6 that the 3 dialog commands give.
    if (key == "dialog") {
      for (const char *variant : {"ask", "confirm"}) {
        EXPECT_EQ(manifest.permissions.at(std::string("allow-") + variant).allowed_commands,
                  std::vector<std::string>{"message"});
        EXPECT_EQ(manifest.permissions.at(std::string("deny-") + variant).denied_commands,
                  std::vector<std::string>{"message"});
        expected_ids.insert(std::string("allow-") + variant);
        expected_ids.insert(std::string("deny-") + variant);
      }
    }
    std::set<std::string> ids;
    for (const auto &[id, permission] : manifest.permissions) ids.insert(id);
    EXPECT_EQ(ids, expected_ids);
  }
}

TEST(Manifests, PermissionOrderAndNames) {
  auto manifests = facility_manifests();
  std::vector<std::string> tray;
  for (const auto &[id, permission] : manifests.at("core:tray").permissions) tray.push_back(id);
  auto at = [&](const std::string &id) { return std::find(tray.begin(), tray.end(), id); };
  // The shorter identifier is a prefix of the longer one and so comes first.
  EXPECT_LT(at("allow-set-icon"), at("allow-set-icon-as-template"));
  auto menu = manifests.at("core:menu").permissions;
  // These two part where one has a hyphen and the other an "s"; the hyphen is the lower byte, so
  // the singular form comes first. Distances from the start are compared because that works for
  // iterators without a "<" of their own.
  EXPECT_LT(std::distance(menu.begin(), menu.find("allow-set-as-window-menu")),
            std::distance(menu.begin(), menu.find("allow-set-as-windows-menu-for-nsapp")));
  // Every allow before every deny.
  for (const auto &[key, manifest] : manifests) {
    // Starts afresh for each manifest, since the order is a rule within one manifest and not
    // across them.
    bool deny_seen = false;
    for (const auto &[id, permission] : manifest.permissions) {
      if (id.starts_with("deny-")) deny_seen = true;
      EXPECT_FALSE(deny_seen && id.starts_with("allow-")) << key << " " << id;
    }
  }

  // The shell's own version query sits between these two and is in the default set.
  auto app = commands_of(manifests.at("core:app"));
  // Copied from the set into a vector, keeping its sorted order, so that the neighbours can be
  // reached by iterator arithmetic.
  std::vector<std::string> ordered(app.begin(), app.end());
  auto pos = std::find(ordered.begin(), ordered.end(), "toolkit_version");
  ASSERT_NE(pos, ordered.end());
  EXPECT_EQ(*(pos - 1), "supports_multiple_windows");
  EXPECT_EQ(*(pos + 1), "version");

  for (const auto &[key, manifest] : manifests)
    for (const auto &[id, permission] : manifest.permissions) {
      // Commands use letters and underscores, identifiers letters and hyphens. Without hyphens in
      // command names, swapping the underscores can never give two commands the same identifier.
      EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << id;
      for (const auto &command : permission.allowed_commands)
        EXPECT_EQ(command.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos);
    }
  // One identifier in several manifests: only the facility key tells them apart.
  for (const char *key : {"core:image", "core:menu", "core:tray"})
    EXPECT_TRUE(manifests.at(key).permissions.contains("allow-new")) << key;
  // Both lists are just "open"; the keys plugin:dialog|open and plugin:shell|open differ by the
  // facility alone.
  EXPECT_EQ(manifests.at("dialog").permissions.at("allow-open").allowed_commands,
            manifests.at("shell").permissions.at("allow-open").allowed_commands);
}

TEST(Manifests, DefaultSets) {
  auto manifests = facility_manifests();
  for (const auto &[key, manifest] : manifests) {
    SCOPED_TRACE(key);
    std::set<std::string> seen;
    for (const auto &member : manifest.default_set->members) {
      // The insertion reports false for a member already seen, which is how a repeat is found.
      EXPECT_TRUE(seen.insert(member).second) << "twice: " << member;
      EXPECT_FALSE(member.starts_with("deny-")) << member;
      // The core facility has no permissions of its own, so its members have to point at other
      // default sets. Elsewhere a member has to be a permission of the same manifest.
      if (key == "core") {
        EXPECT_TRUE(member.starts_with("core:") && member.ends_with(":default")) << member;
      } else {
        EXPECT_TRUE(manifest.permissions.contains(member)) << member;
      }
    }
  }

  std::multiset<std::string> core;
  resolve(manifests, "core:default", core);
  // The default sets of the nine core facilities added up: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 + 28.
  // The next check, on a set, shows that no key is reached twice.
  EXPECT_EQ(core.size(), 92u);
  EXPECT_EQ(std::set<std::string>(core.begin(), core.end()).size(), 92u);
  std::size_t core_commands = 0;
  for (const auto &[key, manifest] : manifests)
    if (key.starts_with("core:")) core_commands += commands_of(manifest).size();
  // The core facilities have 163 commands together, and 163 - 92 leaves 71. The subtraction is
  // sound because the 92 keys were just shown to be distinct.
  EXPECT_EQ(core_commands - core.size(), 71u);  // core commands outside the core default set
  for (const char *outside :
       {"plugin:window|set_title", "plugin:webview|create_webview_window", "plugin:app|app_hide"})
    EXPECT_FALSE(core.contains(outside)) << outside;

  struct Row {
    const char *set;
    std::multiset<std::string> keys;
  };
  const std::vector<Row> rows = {
      {"dialog:default", {"plugin:dialog|message", "plugin:dialog|save", "plugin:dialog|open"}},
      {"shell:default", {"plugin:shell|open"}},
      {"log:default", {"plugin:log|log"}},
  };
  for (const auto &row : rows) {
    std::multiset<std::string> keys;
    resolve(manifests, row.set, keys);
    // Compared as multisets, so a key allowed twice by one default set would fail even though the
    // distinct keys agree.
    EXPECT_EQ(keys, row.keys) << row.set;
  }
  const auto &dialog = manifests.at("dialog").default_set->members;
  EXPECT_EQ(std::count(dialog.begin(), dialog.end(), "allow-ask"), 0);
  EXPECT_EQ(std::count(dialog.begin(), dialog.end(), "allow-confirm"), 0);
}

// Gives the shape of a key's grants: one list of window patterns per entry, in entry order.
// Webviews, context and scope are left out, and the test below checks them separately.
std::vector<std::vector<std::string>> window_lists(const std::vector<Entry> &entries) {
  std::vector<std::vector<std::string>> lists;
  for (const auto &entry : entries) lists.push_back(entry.windows);
  return lists;
}

TEST(PermissionTable, KeysEntriesAndShapes) {
  auto table = resolved_permission_table();
  // While this flag is off, the application's own commands need no entry in the table, which is
  // why none is looked for here.
  EXPECT_FALSE(table.application_manifest);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.scopes.global_scopes.empty());
  ASSERT_EQ(table.scopes.command_scopes.size(), 1u);
  EXPECT_TRUE(table.scopes.command_scopes.contains(1));

  std::size_t entries = 0;
  std::map<std::vector<std::vector<std::string>>, std::size_t> shapes;
  auto manifests = facility_manifests();
  for (const auto &[key, list] : table.allowed) {
    SCOPED_TRACE(key);
    ASSERT_FALSE(list.empty());
    entries += list.size();
    // Keys with the same lists fall together, so the map ends up counting how many keys have each
    // shape. The order of entries is part of the shape.
    ++shapes[window_lists(list)];
    for (const auto &entry : list) {
      EXPECT_TRUE(entry.webviews.empty());
      EXPECT_TRUE(entry.context.is_local());
      EXPECT_EQ(entry.scope_id.has_value(), key == "plugin:shell|execute");
    }
    // Every key names a command of a manifest.
    auto bar = key.find('|');
    // The prefix "plugin:" is 7 characters long. In "plugin:window|show" the bar is at index 13,
    // so the facility is the 6 characters "window" and the command is "show".
    std::string facility = key.substr(7, bar - 7), command = key.substr(bar + 1);
    // Keys leave out the "core:" of a core facility, so that form is tried first: "window" is
    // found as "core:window", while "dialog" has no such manifest and is used as it is.
    std::string manifest_key =
        manifests.contains("core:" + facility) ? "core:" + facility : facility;
    ASSERT_TRUE(manifests.contains(manifest_key));
    EXPECT_TRUE(commands_of(manifests.at(manifest_key)).contains(command));
  }
  EXPECT_EQ(table.allowed.size(), 143u);
  EXPECT_EQ(entries, 349u);

  using Lists = std::vector<std::vector<std::string>>;
  // The counts add up to the 143 keys above. Each multiplied by its number of entries gives the
  // 349: 94*3 + 3*2 + 11*2 + 28 + 4 + 2 + 5. A single entry naming three patterns counts once
  // there, and store|load is the one key with five entries.
  const std::map<Lists, std::size_t> expected = {
      {Lists{{"main"}, {"desktop-login"}, {"meeting-*"}}, 94},
      {Lists{{"main"}, {"meeting-*"}}, 3},
      {Lists{{"main"}, {"desktop-login"}}, 11},
      {Lists{{"main"}}, 28},
      {Lists{{"meeting-*"}}, 4},
      {Lists{{"desktop-login", "main", "meeting-*"}}, 2},
      {Lists{{"main"}, {"main"}, {"desktop-login"}, {"desktop-login"}, {"meeting-*"}}, 1},
  };
  EXPECT_EQ(shapes, expected);
  EXPECT_EQ(table.allowed.at("plugin:shell|execute").at(0).scope_id, 1u);
  EXPECT_EQ(table.allowed.at("plugin:store|load").size(), 5u);
  // The log facility has a manifest and a default set, but neither gives a window anything until
  // it is granted.
  EXPECT_FALSE(table.allowed.contains("plugin:log|log"));
}

TEST(PermissionTable, ExecuteScopeIsTheOneProgramEntry) {
  auto table = resolved_permission_table();
  const auto &scope = table.scopes.command_scopes.at(1);
  ASSERT_EQ(scope.allow.size(), 1u);
  EXPECT_TRUE(scope.deny.empty());
  // Compares the whole serialized entry, so an added, renamed or changed field fails. The
  // backslash is doubled because this is JSON text; the validator itself is \S+.
  EXPECT_EQ(scope.allow[0].dump(),
            R"({"args":["-c",{"validator":"\\S+"}],"cmd":"sh","name":"exec-sh","sidecar":false})");
}

// What each window holds, in terms of the manifests, and what the table must amount to.
TEST(PermissionTable, EachWindowHoldsExactlyItsGrants) {
  // Granted to all three kinds of window and added to the grants of each row below.
  const std::vector<std::string> shared = {"core:default", "core:window:allow-set-background-color",
                                           "core:window:allow-set-theme"};
  struct Row {
    const char *label;
    std::vector<std::string> grants;
    std::size_t commands, entries;
  };
  // The commands column counts distinct keys and the entries column counts grants. Main and the
  // login window have one more entry than commands because store:default already contains the load
  // command that store:allow-load grants again; the meeting window takes its store permissions
  // singly and has no repeat.
  const std::vector<Row> rows = {
      {"main",
       {"notification:default", "updater:default", "store:default", "store:allow-load",
        "shell:default", "shell:allow-kill", "shell:allow-execute", "dialog:allow-open",
        "core:webview:allow-create-webview-window", "core:webview:allow-webview-close",
        "core:window:allow-destroy", "core:window:allow-set-focus", "core:window:allow-show",
        "core:window:allow-start-dragging", "core:window:allow-unminimize"},
       139,
       140},
      {"desktop-login", {"store:default", "store:allow-load"}, 108, 109},
      {"meeting-7",
       {"dialog:allow-open", "store:allow-get", "store:allow-get-store", "store:allow-load",
        "core:window:allow-close", "core:window:allow-destroy", "core:window:allow-set-position",
        "core:window:allow-set-size", "core:window:allow-set-title",
        "core:window:allow-start-dragging"},
       104,
       104},
  };
  auto manifests = facility_manifests();
  auto table = resolved_permission_table();
  for (const auto &row : rows) {
    SCOPED_TRACE(row.label);
    // Built from the grants through the manifests, while the held keys are read from the finished
    // table, so the two sides meet only in the comparison. Multisets keep the repeated store|load
    // visible on both.
    std::multiset<std::string> expected;
    for (const auto &grant : shared) resolve(manifests, grant, expected);
    for (const auto &grant : row.grants) resolve(manifests, grant, expected);

    // An entry counts for a row when one of its patterns is the label itself or, for "meeting-7",
    // the pattern "meeting-*". An entry naming several windows thus counts once for each of them.
    std::multiset<std::string> held;
    for (const auto &[key, list] : table.allowed)
      for (const auto &entry : list)
        for (const auto &pattern : entry.windows)
          if (pattern == row.label ||
              (pattern == "meeting-*" && std::string(row.label).starts_with("meeting-")))
            held.insert(key);
    EXPECT_EQ(held, expected);
    EXPECT_EQ(held.size(), row.entries);
    EXPECT_EQ(std::set<std::string>(held.begin(), held.end()).size(), row.commands);
  }
}

}  // namespace
}  // namespace ostrel::permissions
