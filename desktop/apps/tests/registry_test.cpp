// Permission entries of manifests (order, keys and lines of every kind, list keys), reading stored
// decisions in both forms, and the manifest restricted to what was approved.
#include "desktop/apps/registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"

namespace orvex_apps::registry {
namespace {

using Strings = std::vector<std::string>;

// The package "pkg" with the given members besides its id (JSON object members without braces).
AppManifest manifest(const std::string& members) {
  const std::string text = members.empty() ? R"({"id":"pkg"})" : R"({"id":"pkg",)" + members + "}";
  auto m = orvex_json::from_text<AppManifest>(text);
  EXPECT_TRUE(m) << text << ": " << (m ? "" : m.error().to_string());
  return m.value_or(AppManifest{});
}

AppManifest with_permissions(const std::string& permissions) {
  return manifest(R"("permissions":)" + permissions);
}

// One manifest asking for every kind of permission.
const char* const kEverything = R"(
  "permissions": {
    "exec": [" ls ", "git"], "http": ["b.test", "a.test"], "pty": true, "wm": {"apps": ["x"]}, "screen": true,
    "web": {"hosts": ["x.test"]}, "media": true, "assistant": {}, "diagrams": true, "overlay": true, "perf": true,
    "memory": true, "sourcebook": true, "apps": ["notes"], "appOpen": ["clock", "notes"], "ai": [" chat", "image"],
    "mediaSurface": {"startUrl": "https://play.test/", "script": "surface.js", "hosts": ["play.test", "cdn.test"],
                     "oauth": ["spotify"]},
    "secrets": ["spotify", " token ", "", "github"]
  },
  "oauth": {"spotify": {}, "github": {}},
  "commands": {"list": {"effect": "read"}, "add": {"effect": "write"}, "find": {"effect": " read "}},
  "agent": {}
)";

TEST(PermissionEntries, EveryKindInTableOrderWithItsKeyAndLine) {
  const std::vector<PermEntry> want = {
      {"exec:git,ls", "Run ls …, git …, and nothing else (… is any further arguments)"},
      {"http:a.test,b.test", "Reach b.test, a.test"},
      {"pty", "Open terminals"},
      {"wm", "Move, size, focus and close your other windows"},
      {"screen", "Capture your screen, including other apps' windows"},
      {"web:x.test", "Open and drive web pages at any address"},
      {"media", "Show now-playing info and use the media keys"},
      {"assistant", "Show images and notes to the assistant"},
      {"diagrams", "Draw Mermaid and D2 diagrams into pictures"},
      {"overlay", "Play effects like confetti over the whole workbench"},
      {"perf", "Read how long Orvex's work takes: timings and traces, never content"},
      {"memory", "Show what Orvex's memory learned, and let you forget, rename and review it in its window"},
      {"sourcebook", "Read and add to your SourceBooks, and let you remove books and sources in its window"},
      {"apps:notes", "Use notes"},
      {"appOpen:clock,notes", "Open clock, notes in this package's workspace"},
      {"ai:chat,image", "Use AI for chat, image with the providers set up in Settings ▸ AI, on your keys"},
      {"mediaSurface:cdn.test,play.test;oauth:spotify",
       "Run a hidden media player that plays protected audio and video and reaches only cdn.test, play.test, using "
       "your spotify sign-in"},
      {"oauth:github", "Sign in to github on your behalf"},
      {"oauth:spotify", "Sign in to spotify on your behalf"},
      {"secret:token", "Store a token credential"},
      {"reads:find,list", "Let read-only tasks call what it says only reads, unchecked: find, list"},
      {"agent", "Accept instructions from the assistant and other packages"},
  };
  const AppManifest m = manifest(kEverything);
  EXPECT_EQ(permission_entries(m), want);

  Strings keys, lines;
  for (const PermEntry& e : want) {
    keys.push_back(e.key);
    lines.push_back(e.line);
  }
  EXPECT_EQ(permission_keys(m), keys);
  EXPECT_EQ(permission_lines(m), lines);
}

// A flag or grant is listed when it is asked for (true or a scope object), never when it is
// false or left out: the manifest reads a missing grant as false.
TEST(PermissionEntries, FlagsAndGrantsAreListedOnlyWhenAskedFor) {
  struct Case {
    const char* permissions;
    Strings keys;
  };
  const Case cases[] = {
      {"{}", {}},
      {R"({"pty": false, "media": false, "wm": false, "web": false})", {}},
      {R"({"pty": true})", {"pty"}},
      {R"({"pty": {}})", {"pty"}},
      {R"({"sourcebook": true, "pty": true})", {"pty", "sourcebook"}},
      {R"({"pty": true, "media": true, "assistant": true, "diagrams": false, "overlay": true, "perf": true,
           "memory": true, "sourcebook": true})",
       {"pty", "media", "assistant", "overlay", "perf", "memory", "sourcebook"}},
      {R"({"wm": true, "screen": {"displays": [1]}})", {"wm", "screen"}},
      {R"({"exec": [], "http": [], "apps": [], "appOpen": [], "ai": [], "secrets": []})", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(permission_keys(with_permissions(c.permissions)), c.keys) << c.permissions;
  }
}

TEST(PermissionEntries, WebIsOneLineWhateverItsForm) {
  struct Case {
    const char* web;
    const char* key;
  };
  const Case cases[] = {
      {"true", "web"},
      {R"({"hosts": []})", "web"},
      {R"({"hosts": ["x.test"]})", "web:x.test"},
      {R"({"hosts": ["y.test", " x.test"]})", "web:x.test,y.test"},
  };
  for (const Case& c : cases) {
    const auto entries = permission_entries(with_permissions(std::string(R"({"web":)") + c.web + "}"));
    EXPECT_EQ(entries, (std::vector<PermEntry>{{c.key, "Open and drive web pages at any address"}})) << c.web;
  }
}

TEST(PermissionEntries, SecretsAreTrimmedAndLeaveSignInTokensToTheirSignIn) {
  const AppManifest m = manifest(R"("permissions": {"secrets": ["github", "  ", " token", "token "]},
                                   "oauth": {"github": {}})");
  EXPECT_EQ(permission_keys(m), (Strings{"oauth:github", "secret:token", "secret:token"}));
  EXPECT_EQ(permission_lines(m).back(), "Store a token credential");
}

TEST(ListKey, TrimsSortsByBytesAndKeepsRepeats) {
  struct Case {
    const char* name;
    Strings items;
    const char* key;
  };
  const Case cases[] = {
      {"exec", {" b ", "a"}, "exec:a,b"},
      {"exec", {"a", "b"}, "exec:a,b"},
      {"http", {"b.test", "a.test", "a.test"}, "http:a.test,a.test,b.test"},
      {"apps", {"b", "B", "a", "_"}, "apps:B,_,a,b"},
      {"ai", {}, "ai:"},
      {"reads", {"ä", "z"}, "reads:z,ä"},
  };
  for (const Case& c : cases) EXPECT_EQ(list_key(c.name, c.items), c.key) << c.key;
}

TEST(ListKey, ChangingAListGivesANewKeyThatTheOldApprovalDoesNotCover) {
  const AppManifest before = with_permissions(R"({"exec": [" b ", "a"]})");
  const AppManifest reordered = with_permissions(R"({"exec": ["a", "b"]})");
  const AppManifest grown = with_permissions(R"({"exec": ["a", "b", "c"]})");
  ASSERT_EQ(permission_keys(before), Strings{"exec:a,b"});
  EXPECT_EQ(permission_keys(reordered), Strings{"exec:a,b"});
  EXPECT_EQ(permission_keys(grown), Strings{"exec:a,b,c"});

  EXPECT_EQ(apply_approval(reordered, {"exec:a,b"}).permissions.exec, (Strings{"a", "b"}));
  EXPECT_TRUE(keys_from_stored(grown, {"exec:a,b"}).empty());
  EXPECT_TRUE(apply_approval(grown, {"exec:a,b"}).permissions.exec.empty());
}

TEST(KeysFromStored, ReadsKeysAndOlderLinesAndDropsTheRest) {
  const AppManifest m = with_permissions(R"({"pty": true, "http": ["a.test"], "media": true})");
  struct Case {
    Strings stored;
    Strings keys;
  };
  const Case cases[] = {
      {{}, {}},
      {{"pty"}, {"pty"}},
      {{"Open terminals"}, {"pty"}},
      {{"Reach a.test", "media"}, {"http:a.test", "media"}},
      {{"media", "pty", "Open terminals"}, {"media", "pty", "pty"}},
      {{"wm", "http:b.test", "Reach b.test", "PTY", " pty"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys_from_stored(m, c.stored), c.keys) << testing::PrintToString(c.stored);
}

// For each kind: the manifest asking for it, its key, and the manifest once it is withdrawn.
TEST(ApplyApproval, EachKindIsWithdrawnUnlessItsKeyIsApproved) {
  struct Case {
    const char* asked;
    const char* key;
    const char* withdrawn;
  };
  const Case cases[] = {
      {R"("permissions": {"exec": ["git"]})", "exec:git", R"("permissions": {})"},
      {R"("permissions": {"http": ["a.test"]})", "http:a.test", R"("permissions": {})"},
      {R"("permissions": {"pty": true})", "pty", R"("permissions": {})"},
      {R"("permissions": {"pty": {}})", "pty", R"("permissions": {})"},
      {R"("permissions": {"wm": {"apps": ["x"]}})", "wm", R"("permissions": {})"},
      {R"("permissions": {"screen": true})", "screen", R"("permissions": {})"},
      {R"("permissions": {"web": true})", "web", R"("permissions": {})"},
      {R"("permissions": {"web": {"hosts": ["x.test"]}})", "web:x.test", R"("permissions": {})"},
      {R"("permissions": {"media": true})", "media", R"("permissions": {})"},
      {R"("permissions": {"assistant": true})", "assistant", R"("permissions": {})"},
      {R"("permissions": {"diagrams": true})", "diagrams", R"("permissions": {})"},
      {R"("permissions": {"overlay": true})", "overlay", R"("permissions": {})"},
      {R"("permissions": {"perf": true})", "perf", R"("permissions": {})"},
      {R"("permissions": {"memory": true})", "memory", R"("permissions": {})"},
      {R"("permissions": {"sourcebook": true})", "sourcebook", R"("permissions": {})"},
      {R"("permissions": {"apps": ["notes"]})", "apps:notes", R"("permissions": {})"},
      {R"("permissions": {"appOpen": ["notes"]})", "appOpen:notes", R"("permissions": {})"},
      {R"("permissions": {"ai": ["chat"]})", "ai:chat", R"("permissions": {})"},
      {R"("permissions": {"mediaSurface": {"startUrl": "https://p.test/", "script": "s.js", "hosts": ["p.test"]}})",
       "mediaSurface:p.test;oauth:", R"("permissions": {})"},
      {R"("permissions": {"secrets": ["token"]})", "secret:token", R"("permissions": {})"},
      {R"("permissions": {"secrets": ["github"]}, "oauth": {"github": {}})", "oauth:github",
       R"("permissions": {})"},
      {R"("commands": {"list": {"effect": "read"}, "add": {"effect": "write"}})", "reads:list",
       R"("commands": {"list": {}, "add": {"effect": "write"}})"},
      {R"("agent": {"help": "h"})", "agent", R"("agent": {"help": "h"})"},
  };
  for (const Case& c : cases) {
    const AppManifest asked = manifest(c.asked);
    ASSERT_EQ(permission_keys(asked), Strings{c.key}) << c.asked;
    EXPECT_EQ(apply_approval(asked, {c.key}), asked) << c.asked;
    EXPECT_EQ(orvex_json::to_json(apply_approval(asked, {})), orvex_json::to_json(manifest(c.withdrawn))) << c.asked;
    EXPECT_EQ(apply_approval(asked, {"something:else"}), apply_approval(asked, {})) << c.asked;
  }
}

TEST(ApplyApproval, KeepsExactlyTheApprovedParts) {
  const AppManifest m = manifest(kEverything);
  const AppManifest all = apply_approval(m, permission_keys(m));
  // Secrets come back trimmed and without the empty name; everything else as asked.
  AppManifest tidy = m;
  tidy.permissions.secrets = {"spotify", "token", "github"};
  EXPECT_EQ(all, tidy);

  const AppManifest some = apply_approval(m, {"http:a.test,b.test", "oauth:spotify", "reads:find,list", "media"});
  EXPECT_EQ(some.permissions.http, (Strings{"b.test", "a.test"}));
  EXPECT_TRUE(some.permissions.exec.empty());
  EXPECT_TRUE(some.permissions.media.requested());
  EXPECT_FALSE(some.permissions.pty.requested());
  EXPECT_FALSE(some.permissions.web.requested());
  EXPECT_FALSE(some.permissions.media_surface);
  EXPECT_EQ(some.oauth.size(), 1u);
  EXPECT_TRUE(some.oauth.contains("spotify"));
  EXPECT_EQ(some.permissions.secrets, Strings{"spotify"});
  EXPECT_EQ(some.declared_reads(), (Strings{"find", "list"}));
  EXPECT_TRUE(some.agent);
  // Nothing withdrawn stays visible through the restricted copy's own entries.
  EXPECT_EQ(permission_keys(some),
            (Strings{"http:a.test,b.test", "media", "oauth:spotify", "reads:find,list", "agent"}));
}

TEST(ApplyApproval, ASignInTokenSecretGoesWithItsSignIn) {
  const AppManifest m = manifest(R"("permissions": {"secrets": ["github", "token"]}, "oauth": {"github": {}})");
  struct Case {
    Strings approved;
    Strings secrets;
    bool signed_in;
  };
  const Case cases[] = {
      {{"oauth:github", "secret:token"}, {"github", "token"}, true},
      {{"oauth:github"}, {"github"}, true},
      {{"secret:token"}, {"token"}, false},
      {{"secret:github"}, {}, false},
      {{}, {}, false},
  };
  for (const Case& c : cases) {
    const AppManifest cut = apply_approval(m, c.approved);
    EXPECT_EQ(cut.permissions.secrets, c.secrets) << testing::PrintToString(c.approved);
    EXPECT_EQ(cut.oauth.contains("github"), c.signed_in) << testing::PrintToString(c.approved);
  }
}

TEST(Approved, ReadsTheApprovalsStoredForThePackage) {
  const AppManifest m = with_permissions(R"({"pty": true, "http": ["a.test"], "media": true})");
  struct Case {
    orvex_settings::settings::PermissionKeys stored;
    bool pty;
    bool http;
    bool media;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{{"other", {"pty", "http:a.test", "media"}}}, false, false, false},
      {{{"pkg", {"Open terminals"}}}, true, false, false},
      {{{"pkg", {"http:a.test", "media"}}}, false, true, true},
  };
  for (const Case& c : cases) {
    orvex_settings::settings::Settings settings;
    settings.approved_permissions = c.stored;
    const AppManifest cut = approved(m, settings);
    EXPECT_EQ(cut.permissions.pty.requested(), c.pty);
    EXPECT_EQ(!cut.permissions.http.empty(), c.http);
    EXPECT_EQ(cut.permissions.media.requested(), c.media);
  }
}

}  // namespace
}  // namespace orvex_apps::registry
