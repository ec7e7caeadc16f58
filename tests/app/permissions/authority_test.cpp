/*
 * Checks how a permission authority answers a command key, given the label of the calling window
 * and the origin of its page. The first tests ask the authority made from the compiled-in grants,
 * walking the two tables below as a grid; the last two pass small tables of their own to the
 * constructor to reach further rules. A verdict that passes carries the scopes found for the call,
 * and a refusal carries a text naming the key.
 */
#include "app/permissions/authority.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::permissions {
namespace {

// Which windows a key is granted to: M main, L desktop-login, E meeting windows.
struct KeyCase {
  const char *key;
  const char *granted;  // letters from "MLE"; "" for none
};

// Written out by hand and not derived from the manifests, so a changed grant has to be changed
// here too. Meeting windows may read the store but not write it: get is "MLE", set is "ML".
const std::vector<KeyCase> kKeys = {
    {"plugin:app|version", "MLE"},
    {"plugin:app|toolkit_version", "MLE"},
    {"plugin:app|app_hide", ""},
    {"plugin:dialog|open", "ME"},
    {"plugin:dialog|message", ""},
    {"plugin:dialog|save", ""},
    {"plugin:event|listen", "MLE"},
    {"plugin:event|emit_to", "MLE"},
    {"plugin:image|rgba", "MLE"},
    {"plugin:menu|popup", "MLE"},
    {"plugin:notification|notify", "M"},
    {"plugin:path|resolve_directory", "MLE"},
    {"plugin:resources|close", "MLE"},
    {"plugin:shell|execute", "M"},
    {"plugin:shell|kill", "M"},
    {"plugin:shell|open", "M"},
    {"plugin:shell|spawn", ""},
    {"plugin:shell|stdin_write", ""},
    {"plugin:store|get", "MLE"},
    {"plugin:store|load", "MLE"},
    {"plugin:store|set", "ML"},
    {"plugin:store|save", "ML"},
    {"plugin:tray|set_tooltip", "MLE"},
    {"plugin:updater|download_and_install", "M"},
    {"plugin:webview|create_webview_window", "M"},
    {"plugin:webview|webview_size", "MLE"},
    {"plugin:webview|print", ""},
    {"plugin:window|set_title", "E"},
    {"plugin:window|close", "E"},
    {"plugin:window|set_theme", "MLE"},
    {"plugin:window|set_background_color", "MLE"},
    {"plugin:window|destroy", "ME"},
    {"plugin:window|show", "M"},
    {"plugin:window|is_fullscreen", "MLE"},
    {"plugin:window|center", ""},
    {"plugin:log|log", ""},
    // Keys compare byte for byte.
    {"plugin:window|Set_Title", ""},
    {"plugin:Window|title", ""},
    {"plugin:event|LISTEN", ""},
    {"plugin:event|listen ", ""},
    {"plugin:nothing|listen", ""},
    {"plugin:", ""},
};

struct WindowCase {
  const char *label;
  char kind;  // the letter of kKeys it is, or 0 for a window granted nothing
};

// The near misses pin down the patterns behind the grants: "meeting-" matches because a star may
// stand for nothing, "meeting" lacks the hyphen, and "main-2" fails because the main window is
// granted by its exact label.
const std::vector<WindowCase> kWindows = {
    {"main", 'M'},  {"desktop-login", 'L'}, {"meeting-1", 'E'}, {"meeting-", 'E'}, {"settings", 0},
    {"meeting", 0}, {"Meeting-1", 0},       {"MAIN", 0},        {"main-2", 0},     {"", 0},
};

TEST(PermissionAuthority, JudgesEveryWindowByItsLabel) {
  auto authority = build_permission_authority();
  for (const auto &key : kKeys) {
    for (const auto &window : kWindows) {
      // For plugin:dialog|open, granted to "ME", the main window's 'M' is found and the login
      // window's 'L' is not, so the second must be refused.
      bool expected =
          window.kind != 0 && std::string(key.granted).find(window.kind) != std::string::npos;
      auto verdict = authority.judge(key.key, window.label, CallOrigin::local());
      EXPECT_EQ(verdict.ok(), expected) << key.key << " from \"" << window.label << "\"";
      if (!expected) {
        EXPECT_EQ(verdict.error(), std::string("Command ") + key.key + " not allowed by ACL");
      }
    }
  }
}

TEST(PermissionAuthority, RemotePagesAreRefusedEverything) {
  auto authority = build_permission_authority();
  const std::vector<std::string> origins = {"https://example.com/", "null",
                                            "http://127.0.0.1:1430/index.html", ""};
  std::vector<std::string> keys;
  for (const auto &key : kKeys) keys.push_back(key.key);
  // Application commands, known or not, take the same refusal from a remote page.
  keys.insert(keys.end(), {"veltan_server_bootstrap", "no_such_command", "PLUGIN:event|listen"});
  for (const auto &origin : origins)
    for (const auto &key : keys) {
      // Asked as "main", the label with the widest grants, so that for a key such as
      // plugin:app|version the origin alone explains the refusal.
      auto verdict = authority.judge(key, "main", CallOrigin::remote(origin));
      ASSERT_FALSE(verdict.ok()) << key << " from " << origin;
      EXPECT_EQ(verdict.error(), "Command " + key + " not allowed by ACL");
    }
}

// The window does not matter here: "settings" and the empty label hold no grants and still pass.
// Nor does the authority check that a command exists, and "PLUGIN:" in capitals is not taken for
// the facility prefix.
TEST(PermissionAuthority, ApplicationCommandsFromOwnPagesPassWithoutTheTable) {
  auto authority = build_permission_authority();
  for (const char *label : {"main", "settings", "meeting-3", ""})
    for (const char *name : {"veltan_server_bootstrap", "no_such_command", "PLUGIN:event|listen"}) {
      auto verdict = authority.judge(name, label, CallOrigin::local());
      ASSERT_TRUE(verdict.ok()) << name << " from " << label;
      EXPECT_TRUE(verdict->command_scopes.empty());
    }
}

TEST(PermissionAuthority, OnlyExecuteCarriesAScope) {
  auto authority = build_permission_authority();
  auto execute = authority.judge("plugin:shell|execute", "main", CallOrigin::local());
  ASSERT_TRUE(execute.ok());
  ASSERT_EQ(execute->command_scopes.size(), 1u);
  EXPECT_EQ(execute->command_scopes[0].allow.at(0), exec_sh_program_entry());
  EXPECT_TRUE(execute->command_scopes[0].deny.empty());
  EXPECT_FALSE(execute->global_scope);

  // Two allowing entries, neither with a scope: the same as one.
  for (const char *key : {"plugin:store|load", "plugin:shell|kill", "plugin:shell|open"}) {
    // Of these keys, store|load is the one with two entries for main: store:default and
    // store:allow-load both grant it.
    auto verdict = authority.judge(key, "main", CallOrigin::local());
    ASSERT_TRUE(verdict.ok()) << key;
    EXPECT_TRUE(verdict->command_scopes.empty()) << key;
    EXPECT_FALSE(verdict->global_scope) << key;
  }
}

// The rules the compiled-in data never exercises: denied keys, remote
// contexts, web-view patterns and global scopes.
TEST(PermissionAuthority, RulesOverAHandMadeTable) {
  ResolvedTable table;
  table.allowed["plugin:window|title"] = {Entry{{"main"}, {}, Context::local(), std::nullopt}};
  table.allowed["plugin:window|hide"] = {Entry{{"main"}, {}, Context::local(), std::nullopt}};
  // The entry names "other", yet the cases below expect "main" to be refused: a denial takes the
  // key from a window it does not name.
  table.denied["plugin:window|hide"] = {Entry{{"other"}, {}, Context::local(), std::nullopt}};
  // One key with two ways in: window "x" on a matching remote page, or a local web view matching
  // "panel-*". The second alone carries a scope id, 7, which leads to the command scope stored
  // below.
  table.allowed["plugin:event|listen"] = {
      Entry{{"x"}, {}, Context::remote("https://app.example/*"), std::nullopt},
      Entry{{}, {"panel-*"}, Context::local(), 7}};
  table.scopes.command_scopes[7] = Scope{{ScopeValue("seven")}, {}};
  // Filed under the manifest key "core:event", though calls say "plugin:event|". It reaches the
  // verdict without an entry referring to it.
  table.scopes.global_scopes["core:event"] = Scope{{ScopeValue("global")}, {ScopeValue(true)}};
  PermissionAuthority authority(facility_manifests(), std::move(table));

  struct Case {
    const char *key, *label;
    CallOrigin origin;
    bool allowed;
    std::size_t scopes;
  };
  // The remote pattern needs a slash right after the host, so a longer host that begins the same
  // way fails at the dot. A remote entry does not serve a local call, nor a local entry a remote
  // one.
  const std::vector<Case> cases = {
      {"plugin:window|title", "main", CallOrigin::local(), true, 0},
      {"plugin:window|hide", "main", CallOrigin::local(), false, 0},  // denied wins
      {"plugin:event|listen", "x", CallOrigin::remote("https://app.example/page"), true, 0},
      {"plugin:event|listen", "x", CallOrigin::remote("https://app.example.evil/"), false, 0},
      {"plugin:event|listen", "x", CallOrigin::local(), false, 0},
      {"plugin:event|listen", "y", CallOrigin::remote("https://app.example/page"), false, 0},
      {"plugin:event|listen", "panel-2", CallOrigin::local(), true, 1},
      {"plugin:event|listen", "panel-2", CallOrigin::remote("https://other/"), false, 0},
  };
  for (const auto &c : cases) {
    auto verdict = authority.judge(c.key, c.label, c.origin);
    ASSERT_EQ(verdict.ok(), c.allowed) << c.key << " from " << c.label;
    // A refused verdict holds no value, so its scopes must not be read.
    if (!verdict.ok()) continue;
    EXPECT_EQ(verdict->command_scopes.size(), c.scopes);
    EXPECT_EQ(verdict->global_scope.has_value(), std::string(c.key).starts_with("plugin:event|"));
  }
}

// With the flag set, a command without the facility prefix needs an entry like any other key:
// "greet" passes for "main" and is refused for "settings".
TEST(PermissionAuthority, ApplicationManifestFlagSubjectsOwnCommandsToTheTable) {
  ResolvedTable table;
  table.application_manifest = true;
  table.allowed["greet"] = {Entry{{"main"}, {}, Context::local(), std::nullopt}};
  PermissionAuthority authority(facility_manifests(), std::move(table));
  EXPECT_TRUE(authority.judge("greet", "main", CallOrigin::local()).ok());
  EXPECT_EQ(authority.judge("greet", "settings", CallOrigin::local()).error(),
            "Command greet not allowed by ACL");
}

}  // namespace
}  // namespace ostrel::permissions
