// The person's stored decisions read against a manifest, the consent sheet's choice, approving and
// declining more, storing (down to the settings file the store writes), and the help sentences.
#include "desktop/apps/permission_decisions.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/settings/store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_apps::permission_decisions {
namespace {

using Strings = std::vector<std::string>;

AppManifest manifest(const std::string& members) {
  auto m = orvex_json::from_text<AppManifest>(R"({"id":"pkg",)" + members + "}");
  EXPECT_TRUE(m) << members;
  return m.value_or(AppManifest{});
}

// Entries: http:a.test, pty, media, secret:token, secret:key.
class DecisionsTest : public testing::Test {
 protected:
  const AppManifest pkg_ =
      manifest(R"("permissions": {"pty": true, "http": ["a.test"], "media": true, "secrets": ["token", "key"]})");
};

std::optional<Strings> stored(const orvex_settings::settings::PermissionKeys& map, const std::string& id) {
  const auto found = map.find(id);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

TEST_F(DecisionsTest, ReadStoredListsAgainstTheCurrentManifest) {
  Settings settings;
  settings.approved_permissions = {{"pkg", {"Open terminals", "secret:key", "stale"}}, {"other", {"media"}}};
  settings.declined_permissions = {{"pkg", {"pty", "media", "gone"}}};
  const Decisions d = of(pkg_, settings);
  EXPECT_EQ(d.entries.size(), 5u);
  EXPECT_EQ(d.approved, (Strings{"pty", "secret:key"}));
  EXPECT_EQ(d.declined, Strings{"media"});
  EXPECT_EQ(d.undecided, (std::vector<PermEntry>{{"http:a.test", "Reach a.test"},
                                                 {"secret:token", "Store a token credential"}}));
  EXPECT_EQ(d.secrets, (Strings{"token", "key"}));
  EXPECT_EQ(d.approved_secrets(), Strings{"key"});

  const Decisions none = of(pkg_, Settings{});
  EXPECT_TRUE(none.approved.empty());
  EXPECT_TRUE(none.declined.empty());
  EXPECT_EQ(none.undecided, none.entries);
  EXPECT_TRUE(none.approved_secrets().empty());
}

TEST_F(DecisionsTest, OnlyAskedKeepsTheManifestsKeysInEntryOrderOnce) {
  EXPECT_EQ(only_asked(pkg_, {"secret:key", "nope", "pty", "secret:key", "Open terminals"}),
            (Strings{"pty", "secret:key"}));
  EXPECT_TRUE(only_asked(pkg_, {}).empty());
}

TEST_F(DecisionsTest, ChoosingApprovingAndDecliningChangeTheStoredLists) {
  enum class Op { Choose, Approve, Decline };
  const std::optional<Strings> absent;
  struct Case {
    const char* what;
    Strings approved_before;
    Strings declined_before;
    Op op;
    Strings keys;
    Strings answer;  // of choose and approve
    std::optional<Strings> approved_after;
    std::optional<Strings> declined_after;
  };
  const Case cases[] = {
      {"a decline of an approved key leaves it approved", {"pty"}, {}, Op::Decline, {"pty", "media"}, {},
       Strings{"pty"}, Strings{"media"}},
      {"an approval moves a declined key", {}, {"pty", "media"}, Op::Approve, {"pty"}, {"pty"}, Strings{"pty"},
       Strings{"media"}},
      {"approvals keep entry order, each once, and only the manifest's keys", {"media"}, {}, Op::Approve,
       {"pty", "nope", "media", "pty"}, {"pty", "media"}, Strings{"pty", "media"}, absent},
      {"an approval stores older lines as keys", {"Open terminals"}, {}, Op::Approve, {"media"}, {"pty", "media"},
       Strings{"pty", "media"}, absent},
      {"a choice approves the chosen and declines the rest", {"stale", "pty"}, {"old"}, Op::Choose,
       {"media", "nope"}, {"media"}, Strings{"media"}, Strings{"http:a.test", "pty", "secret:token", "secret:key"}},
      {"choosing nothing declines everything", {"pty"}, {}, Op::Choose, {}, {}, absent,
       Strings{"http:a.test", "pty", "media", "secret:token", "secret:key"}},
      {"choosing everything declines nothing", {}, {"pty"}, Op::Choose,
       {"secret:key", "secret:token", "media", "pty", "http:a.test"},
       {"http:a.test", "pty", "media", "secret:token", "secret:key"},
       Strings{"http:a.test", "pty", "media", "secret:token", "secret:key"}, absent},
      {"a decline drops stale declines", {}, {"gone", "media"}, Op::Decline, {}, {}, absent, Strings{"media"}},
      {"declining unknown keys stores nothing", {}, {}, Op::Decline, {"nope"}, {}, absent, absent},
      {"declining adds after earlier declines in entry order", {"http:a.test"}, {"media"}, Op::Decline,
       {"http:a.test", "pty"}, {}, Strings{"http:a.test"}, Strings{"pty", "media"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings settings;
    settings.approved_permissions = {{"other", {"x"}}};
    settings.declined_permissions = {{"other", {"y"}}};
    if (!c.approved_before.empty()) settings.approved_permissions["pkg"] = c.approved_before;
    if (!c.declined_before.empty()) settings.declined_permissions["pkg"] = c.declined_before;
    switch (c.op) {
      case Op::Choose:
        EXPECT_EQ(choose(settings, pkg_, c.keys), c.answer);
        break;
      case Op::Approve:
        EXPECT_EQ(approve(settings, pkg_, c.keys), c.answer);
        break;
      case Op::Decline:
        decline(settings, pkg_, c.keys);
        break;
    }
    EXPECT_EQ(stored(settings.approved_permissions, "pkg"), c.approved_after);
    EXPECT_EQ(stored(settings.declined_permissions, "pkg"), c.declined_after);
    EXPECT_EQ(stored(settings.approved_permissions, "other"), Strings{"x"});
    EXPECT_EQ(stored(settings.declined_permissions, "other"), Strings{"y"});
  }
}

// Through the settings store to the file it writes: an emptied list leaves no entry for the
// package, and no declines at all leave no `declinedPermissions` member.
TEST_F(DecisionsTest, StoredListsReachTheSettingsFile) {
  orvex_testing::TempDir dir("orvex-decisions");
  const auto path = dir.path() / "settings.json";
  const auto settings_store = orvex_settings::settings::SettingsStore::empty(path);
  const auto file = [&] { return orvex_testing::json(orvex_testing::read_file(path)); };
  const auto member = [&](std::string_view key) -> std::string {
    const orvex_json::Value v = file();
    const orvex_json::Value* found = v.find(key);
    return found == nullptr ? "absent" : orvex_json::to_string(*found);
  };

  ASSERT_TRUE(settings_store->update([&](Settings& s) { return approve(s, pkg_, {"pty"}); }));
  EXPECT_EQ(member("approvedPermissions"), R"({"pkg":["pty"]})");
  EXPECT_EQ(member("declinedPermissions"), "absent");

  ASSERT_TRUE(settings_store->update([&](Settings& s) { decline(s, pkg_, {"media"}); }));
  EXPECT_EQ(member("declinedPermissions"), R"({"pkg":["media"]})");

  ASSERT_TRUE(settings_store->update([&](Settings& s) { store(s, "pkg", {}, {}); }));
  EXPECT_EQ(member("approvedPermissions"), "{}");
  EXPECT_EQ(member("declinedPermissions"), "absent");
  EXPECT_TRUE(settings_store->get()->approved_permissions.empty());
}

TEST(Help, TheKeysKindChoosesTheSentence) {
  struct Case {
    const char* key;
    const char* sentence;
  };
  const Case cases[] = {
      {"exec:git,ls", "Starts these programs on your computer, and no others."},
      {"http:a.test", "Sends and receives data at these web addresses, and no others."},
      {"pty", "Opens a command line, which can run anything you could type."},
      {"web", "Opens web pages in a window it controls, and can read, click and type in them."},
      {"web:x.test", "Opens web pages in a window it controls, and can read, click and type in them."},
      {"appOpen:notes", "Opens these packages in its workspace, which may start their agent processes."},
      {"apps:notes", "Calls commands in these other packages."},
      {"mediaSurface:p.test;oauth:", "Runs a player page you cannot see that may reach only these web addresses; it "
                                     "starts sound only after you click the package's window."},
      {"oauth:github", "Signs in to this service for you. The package never sees your password."},
      {"secret:token", "Keeps a key you type in yourself, in Orvex's vault, where only this package can read it."},
      {"reads:find,list", ""},
      {"reads", ""},
      {"unknown", ""},
      {"", ""},
      {":pty", ""},
      {"PTY", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(help(c.key), c.sentence) << c.key;
}

TEST(Help, EveryEntryKindButReadsHasASentence) {
  const AppManifest m = manifest(R"(
    "permissions": {
      "exec": ["git"], "http": ["a.test"], "pty": true, "wm": true, "screen": true, "web": true, "media": true,
      "assistant": true, "diagrams": true, "overlay": true, "perf": true, "memory": true, "sourcebook": true,
      "apps": ["notes"], "appOpen": ["notes"], "ai": ["chat"],
      "mediaSurface": {"startUrl": "https://p.test/", "script": "s.js", "hosts": ["p.test"]}, "secrets": ["token"]
    },
    "oauth": {"github": {}}, "commands": {"list": {"effect": "read"}}, "agent": {})");
  const Strings keys = registry::permission_keys(m);
  ASSERT_EQ(keys.size(), 21u);
  for (const std::string& key : keys) EXPECT_EQ(help(key).empty(), key.starts_with("reads:")) << key;
}

}  // namespace
}  // namespace orvex_apps::permission_decisions
