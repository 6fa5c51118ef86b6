#include "desktop/settings/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_settings::settings {
namespace {

namespace fs = std::filesystem;

fs::path data(const char* name) { return fs::path(ORVEX_SOURCE_DIR) / "desktop/settings/tests/data" / name; }

std::string pretty(const Settings& s) { return orvex_json::to_pretty_string(orvex_json::to_value(s)); }

Settings read_ok(std::string_view text) {
  auto read = orvex_json::from_text<Settings>(text);
  EXPECT_TRUE(read) << text << ": " << read.error().to_string();
  return read.value_or(Settings{});
}

std::vector<std::string> keys_of(const Settings& s) {
  std::vector<std::string> keys;
  const orvex_json::Value value = orvex_json::to_value(s);
  for (const auto& [key, member] : value.as_object()) keys.push_back(key);
  return keys;
}

// A document in which every member holds something, so that every key is written.
Settings full_document() { return read_ok(orvex_fs::read_file(data("full.json")).value_or("")); }

TEST(SettingsDocument, AnEmptyObjectReadsAsTheDefaultsAndWritesItsThirtyThreeKeys) {
  const Settings s = read_ok("{}");
  EXPECT_EQ(s.version, 1u);
  EXPECT_EQ(s.input_mode, "light");
  EXPECT_EQ(s.indicators, IndicatorSettings{});
  EXPECT_EQ(s.code.effective_inline_wait(), 2000u);
  EXPECT_TRUE(s.lanes.empty());

  const auto keys = keys_of(s);
  EXPECT_EQ(keys.size(), 33u);
  for (const char* left_out : {"agentNameSet", "lanes", "closedWorkspaces", "schedules", "personalBacklog",
                               "background", "perfOverlay", "declinedPermissions", "packageRoutes"}) {
    EXPECT_EQ(std::count(keys.begin(), keys.end(), left_out), 0) << left_out;
  }
  // The whole text, pretty, in its fixed order.
  EXPECT_EQ(pretty(s), orvex_fs::read_file(data("defaults.json")).value_or("<missing>"));
}

TEST(SettingsDocument, AFullDocumentIsWrittenInItsFixedOrderAndReadsBackEqual) {
  const std::string golden = orvex_fs::read_file(data("full.json")).value_or("<missing>");
  const Settings s = full_document();
  EXPECT_EQ(pretty(s), golden);
  EXPECT_EQ(keys_of(s).size(), 42u);
  EXPECT_EQ(read_ok(pretty(s)), s);
  // Members in any order read the same.
  auto value = orvex_json::read(golden);
  ASSERT_TRUE(value);
  orvex_json::Object reversed;
  auto& members = value->as_object();
  for (auto it = members.end(); it != members.begin();) {
    --it;
    reversed.push_back(it->first, it->second);
  }
  EXPECT_EQ(read_ok(orvex_json::to_string(orvex_json::Value(std::move(reversed)))), s);
}

TEST(SettingsDocument, ReadingRulesAsATable) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;  // the start of the reader's message; empty: the text reads
  };
  const Case cases[] = {
      {"unknown key skipped", R"({"theme": {"dark": [true]}})", ""},
      {"agentNameSet null", R"({"agentNameSet": null})", ""},
      {"lanes empty", R"({"lanes": {}})", ""},
      {"version twice", R"({"version": 1, "version": 1})", "duplicate field `version`"},
      {"negative version", R"({"version": -1})", "invalid value: integer `-1`, expected u32"},
      {"fractional version", R"({"version": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {"version as text", R"({"version": "1"})", "invalid type: string \"1\", expected u32"},
      {"workspaces null", R"({"workspaces": null})", "invalid type: null, expected a sequence"},
      {"inputMode null", R"({"inputMode": null})", "invalid type: null, expected a string"},
      {"onboarded as text", R"({"onboarded": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"setup.seeded an object", R"({"setup": {"seeded": {}}})", "invalid type: map, expected a sequence"},
      {"closed windows as text", R"({"closedWorkspaces": [{"id": "ws-1", "name": "a", "windows": "x"}]})",
       "invalid type: string \"x\", expected a sequence"},
      {"a binding without keys", R"({"bindings": [{"command": "palette.open"}]})", "missing field `keys`"},
      {"response mode not a stored word", R"({"prompt": {"responseMode": "verbose"}})", "unknown variant `verbose`"},
      {"text after the document", R"({} {})", "trailing characters"},
  };
  for (const Case& c : cases) {
    auto read = orvex_json::from_text<Settings>(c.text);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(read) << c.name << ": " << read.error().to_string();
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_TRUE(read.error().message.starts_with(c.error)) << c.name << ": " << read.error().to_string();
      EXPECT_TRUE(read.error().position.has_value()) << c.name;
    }
  }
}

TEST(SettingsDocument, MembersLeftOutWhenEmptyAndWrittenBackWhenSet) {
  Settings s = read_ok(R"({"perfOverlay": true, "agentNameSet": "trees", "approvedPermissions": {"b": ["x"], "a": []},
                           "setup": {}, "indicators": {}})");
  const std::string text = orvex_json::to_json(s);
  EXPECT_NE(text.find(R"("perfOverlay":true)"), std::string::npos);
  EXPECT_NE(text.find(R"("agentNameSet":"trees")"), std::string::npos);
  EXPECT_NE(text.find(R"("approvedPermissions":{"a":[],"b":["x"]})"), std::string::npos);
  EXPECT_NE(text.find(R"("setup":{"seeded":[],"goldenPath":[],"skipped":false})"), std::string::npos);
  EXPECT_NE(text.find(R"("indicators":{"enabled":true,"color":"#f8fafc","simulatedColor":"#38bdf8"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("instructions":null,"worktreeRoot":null)"), std::string::npos);

  s = read_ok(R"({"perfOverlay": false, "agentNameSet": null})");
  EXPECT_EQ(orvex_json::to_json(s).find("perfOverlay"), std::string::npos);
  EXPECT_EQ(orvex_json::to_json(s).find("agentNameSet"), std::string::npos);

  // The plain defaults keep version 0 and an empty input mode through a write and a read.
  const Settings plain = read_ok(orvex_json::to_json(Settings{}));
  EXPECT_EQ(plain.version, 0u);
  EXPECT_EQ(plain.input_mode, "");
}

TEST(SettingsDocument, ClosedWorkspacesCarryTheWorkspaceMembersAndTheirOwn) {
  const Settings s = read_ok(R"({"closedWorkspaces": [
      {"id": "ws-2", "name": "two", "closedAt": "2026-12-01T10:00:00Z", "windows": [{"kind": "browser"}]},
      {"id": "ws-3", "name": "three", "windows": []}]})");
  ASSERT_EQ(s.closed_workspaces.size(), 2u);
  EXPECT_EQ(s.closed_workspaces[0].workspace.id, "ws-2");
  EXPECT_EQ(s.closed_workspaces[1].closed_at, "");
  EXPECT_EQ(orvex_json::to_json(s.closed_workspaces),
            R"([{"id":"ws-2","name":"two","sources":[],"closedAt":"2026-12-01T10:00:00Z",)"
            R"("windows":[{"kind":"browser"}]},{"id":"ws-3","name":"three","sources":[],"closedAt":""}])");
}

TEST(SettingsDocument, TheEffectiveInlineWaitStaysBelowTheWatchdog) {
  struct Case {
    std::uint64_t inline_wait, watchdog, effective;
  };
  for (const Case& c : {Case{2000, 7200000, 2000}, Case{5000, 3000, 2999}, Case{5000, 0, 0}, Case{0, 1, 0},
                        Case{UINT64_MAX, UINT64_MAX, UINT64_MAX - 1}}) {
    EXPECT_EQ((CodeSettings{c.inline_wait, c.watchdog}.effective_inline_wait()), c.effective)
        << c.inline_wait << " " << c.watchdog;
  }
}

TEST(SettingsDocument, TheKeymapMergesThePersonsBindingsAndTheDefaultRegistryIsOfferedOnce) {
  Settings s = read_ok(R"j({"bindings": [{"keys": "Ctrl+K"}, {"keys": "Ctrl+X Ctrl+F", "script": "go()"}]})j");
  const auto keymap = s.keymap();
  EXPECT_EQ(keymap.size(), default_bindings().size());  // one removed, one added
  EXPECT_EQ(keymap.back().keys, "Ctrl+X Ctrl+F");

  offer_default_registry(s);
  offer_default_registry(s);
  EXPECT_EQ(s.registries.size(), 1u);
  EXPECT_EQ(s.setup.offered_registries.size(), 1u);
  s.registries.clear();
  offer_default_registry(s);
  EXPECT_TRUE(s.registries.empty());  // removed by the person: not offered again
}

}  // namespace
}  // namespace orvex_settings::settings
