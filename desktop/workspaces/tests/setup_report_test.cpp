// The setup report on a real settings file and a scripted package store behind the apps port:
// each shipped and installed package's status (no shipped folder, a removed package, newer and
// older installed copies, empty versions, unreadable copies, the order), the installed apps with
// their commands, what can be added, the readiness of model, search and voice, and the next steps
// with the keys of the bindings in force.
#include "desktop/workspaces/setup_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/bindings.h"
#include "desktop/settings/search.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/workspaces/tests/package_store.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/json.h"

namespace {

namespace setup = orvex_workspaces::setup;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::settings::Action;
using orvex_settings::settings::Binding;
using orvex_settings::settings::Settings;
using orvex_testing::json;
using orvex_workspaces::testing::PackageStore;
using orvex_workspaces::testing::live;
using orvex_workspaces::testing::workspace;

constexpr const char* kFoundNote = "The packages this build ships, as installed and refreshed on start.";
constexpr const char* kMissingNote =
    "This build ships without orvex-packages/examples, so it cannot install or update any bundled package. "
    "Reinstall Orvex from a build that includes them.";
constexpr const char* kUnbundled = "Installed from outside the app; nothing in this build to compare it with.";
constexpr const char* kRemoved =
    "Bundled with Orvex and not installed. Removing a package sticks across restarts on purpose; install it again "
    "from Apps (Ctrl+Shift+L).";
constexpr const char* kUnreadable = "Cannot compare: one of the two copies could not be read.";
constexpr const char* kCurrent = "Running the copy this build ships.";
constexpr const char* kStale =
    "The installed copy differs from the one this build ships. Restart Orvex to update it, or run wm.app.update(id) "
    "now.";
constexpr const char* kAhead =
    "A newer build than this one ships is installed here. A restart leaves it alone on purpose; uninstall it to go "
    "back to the bundled copy.";

constexpr const char* kModelLine =
    "Connect a model in Settings → Model (Ctrl+,). Demo mode answers with canned replies until you do.";
constexpr const char* kProjectLine = "Add a project so terminals open in it: wm.workspace.create({ name, folder }).";
constexpr const char* kChords = "Ctrl+K for every command, Ctrl+Shift+L for your apps, Ctrl+, for settings.";

// A world whose search key cannot come from the environment of the machine running the tests.
struct Fixture : PackageStore {
  orvex_testing::SavedEnv env{"ORVEX_SEARCH_API_KEY"};
  Fixture() { ::unsetenv("ORVEX_SEARCH_API_KEY"); }

  void change(const std::function<void(Settings&)>& edit) {
    auto saved = store().update([&](Settings& s) { edit(s); });
    ASSERT_TRUE(saved) << saved.error().message;
  }
};

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

// One element of "packages". The copies' digests decide the status but are not shown: the
// declared reply has no key for them.
Value row(std::string id, std::optional<std::string> bundled_version, std::optional<std::string> installed_version,
          const char* status, const char* note) {
  return Value(Object{{"id", std::move(id)},
                      {"bundledVersion", text_or_null(bundled_version)},
                      {"installedVersion", text_or_null(installed_version)},
                      {"status", status},
                      {"note", note}});
}

std::string at(const Value& object, std::string_view key) {
  const Value* found = object.find(key);
  return found == nullptr ? "(missing)" : orvex_json::to_string(*found);
}

TEST(SetupPackageStatus, EachPairByItsCopiesAndTheirVersions) {
  struct Case {
    const char* name;
    std::function<void(PackageStore&)> script;
    std::vector<Value> want;
    std::optional<std::string> bundled;  // the "bundled" object, when the case checks it
  };
  const std::string found = R"({"found":true,"dir":"/shipped","searched":["/shipped"],"note":")" +
                            std::string(kFoundNote) + R"("})";
  const std::vector<Case> cases = {
      {"a build without the resources folder: every installed package unbundled",
       [](PackageStore& s) {
         s.built_in = PackageStore::BuiltIn{std::nullopt, {"/usr/share/orvex-desktop/examples", "/opt/examples"}};
         s.install("notes", "1.0.0", "n1");
       },
       {row("notes", std::nullopt, "1.0.0", "unbundled", kUnbundled)},
       R"({"found":false,"dir":null,"searched":["/usr/share/orvex-desktop/examples","/opt/examples"],"note":")" +
           std::string(kMissingNote) + R"("})"},
      {"a core without packages, whose apps port answers unavailable",
       [](PackageStore& s) {
         s.ship_with_digest("notes", "1.0.0", "n1");
         s.apps_error = orvex_wm_types::error::ApiError("unavailable", "app.install is not available");
       },
       {},
       R"({"found":false,"dir":null,"searched":[],"note":")" + std::string(kMissingNote) + R"("})"},
      {"a shipped package the person removed",
       [](PackageStore& s) {
         s.built_in = PackageStore::BuiltIn{"/shipped", {"/shipped"}};
         s.ship_with_digest("notes", "1.0.0", "n1");
       },
       {row("notes", "1.0.0", std::nullopt, "notInstalled", kRemoved)}, found},
      {"a newer build installed over the shipped one",
       [](PackageStore& s) {
         s.ship_with_digest("notes", "1.9.9", "s");
         s.install("notes", "2.0.0", "i");
       },
       {row("notes", "1.9.9", "2.0.0", "ahead", kAhead)}, std::nullopt},
      {"an older build installed",
       [](PackageStore& s) {
         s.ship_with_digest("notes", "1.2.0", "s");
         s.install("notes", "1.1.9", "i");
       },
       {row("notes", "1.2.0", "1.1.9", "stale", kStale)}, std::nullopt},
      {"a greater installed version that is not a plain semantic version",
       [](PackageStore& s) {
         s.ship_with_digest("notes", "1.9.9", "s");
         s.install("notes", "2.0", "i");
       },
       {row("notes", "1.9.9", "2.0", "stale", kStale)}, std::nullopt},
      {"equal versions, changed copy",
       [](PackageStore& s) {
         s.ship_with_digest("notes", "1.0.0", "s");
         s.install("notes", "1.0.0", "i");
       },
       {row("notes", "1.0.0", "1.0.0", "stale", kStale)}, std::nullopt},
      {"equal digests are current whatever the versions say",
       [](PackageStore& s) {
         s.ship_with_digest("notes", "1.0.0", "d");
         s.install("notes", "2.0.0", "d");
       },
       {row("notes", "1.0.0", "2.0.0", "current", kCurrent)}, std::nullopt},
      {"a shipped entry with an empty version, and a manifest without one",
       [](PackageStore& s) {
         s.ship_with_digest("notes", "", "s");
         s.install("notes", std::nullopt, "i");
       },
       {row("notes", std::nullopt, std::nullopt, "stale", kStale)}, std::nullopt},
      {"an installed copy that cannot be read",
       [](PackageStore& s) {
         s.ship_with_digest("notes", "1.0.0", "s");
         s.install("notes", "1.0.0", std::nullopt);
       },
       {row("notes", "1.0.0", "1.0.0", "unknown", kUnreadable)}, std::nullopt},
      {"a shipped copy that cannot be read, beside an installed copy whose folder the port does not name",
       [](PackageStore& s) {
         s.ship_with_digest("notes", "1.0.0", std::nullopt);
         s.install("notes", "1.0.0", "i");
         s.ship_with_digest("clock", "1.0.0", "c");
         s.install("clock", "1.0.0", "c");
         s.nameless.insert("clock");
       },
       {row("clock", "1.0.0", "1.0.0", "unknown", kUnreadable),
        row("notes", "1.0.0", "1.0.0", "unknown", kUnreadable)},
       std::nullopt},
      {"shipped and installed ids together, sorted as bytes",
       [](PackageStore& s) {
         s.ship_with_digest("b", "1.0.0", "b");
         s.ship_with_digest("a", "1.0.0", "a");
         s.install("b", "1.0.0", "b");
         s.install("Z", "3.0.0", "z");
       },
       {row("Z", std::nullopt, "3.0.0", "unbundled", kUnbundled),
        row("a", "1.0.0", std::nullopt, "notInstalled", kRemoved),
        row("b", "1.0.0", "1.0.0", "current", kCurrent)},
       std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.script(f);
    const Value status = setup::packages(f.host());
    EXPECT_EQ(at(status, "packages"), orvex_json::to_string(Value(Array(c.want.begin(), c.want.end())))) << c.name;
    if (c.bundled) EXPECT_EQ(at(status, "bundled"), *c.bundled) << c.name;
    EXPECT_EQ(at(setup::report(f.host()), "packageStatus"), orvex_json::to_string(status)) << c.name;
  }
}

// The note of a removed package names the keys that open the launcher in the bindings in force.
TEST(SetupPackageStatus, TheRemovedNoteNamesTheLaunchersKeys) {
  struct Case {
    const char* name;
    std::vector<Binding> person;
    std::string want;
  };
  const std::string start = "Bundled with Orvex and not installed. Removing a package sticks across restarts on "
                            "purpose; install it again from Apps";
  const std::vector<Case> cases = {
      {"the built-in keys", {}, start + " (Ctrl+Shift+L)."},
      {"moved to other keys",
       {Binding::command("Ctrl+Shift+L", "Cycle", "window.cycle"),
        Binding::command("Super+A", "Apps", "system.launcher")},
       start + " (Super+A)."},
      {"unbound", {Binding{"Ctrl+Shift+L", std::nullopt, Action{}}}, start + "."},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.change([&](Settings& s) { s.bindings = c.person; });
    f.ship_with_digest("notes", "1.0.0", "n1");
    const Value status = setup::packages(f.host());
    const Value& listed = status.find("packages")->as_array().at(0);
    EXPECT_EQ(at(listed, "note"), orvex_json::to_string(Value(c.want))) << c.name;
  }
}

TEST(SetupReport, ReadinessAndTheNextSteps) {
  struct Case {
    const char* name;
    std::optional<std::string> provider;  // the provider port's "status" answer
    std::optional<std::string> speech;    // the speech port's "status" answer
    orvex_settings::search::Provider search;
    bool workspace;
    std::vector<Binding> person;
    std::string ready;
    std::vector<std::string> next;
  };
  const std::vector<Case> cases = {
      {"nothing answers on a fresh profile", std::nullopt, std::nullopt,
       orvex_settings::search::Provider::DuckDuckGo, false, {},
       R"({"model":{"ready":false,"demo":false,"detail":""},"search":{"ready":true,"provider":"duckduckgo","detail":"Ready."},"voice":{"ready":false,"detail":""}})",
       {kModelLine, kProjectLine, kChords}},
      {"a demo model and Brave without a key, in a workspace",
       R"({"providerId":"demo","displayName":"Demo","ready":false,"demo":true,"message":"Demo mode: canned replies.","action":"connect"})",
       std::nullopt, orvex_settings::search::Provider::Brave, true, {},
       R"({"model":{"ready":false,"demo":true,"detail":"Demo mode: canned replies."},"search":{"ready":false,"provider":"brave","detail":"Brave Search needs setting up. Settings → Search."},"voice":{"ready":false,"detail":""}})",
       {kModelLine,
        "Web search is set to Brave Search and needs setting up. Settings → Search, or switch to DuckDuckGo, which "
        "needs nothing.",
        kChords}},
      {"model, search and a workspace ready: the key chord line only",
       R"({"ready":true,"demo":false,"message":"Connected to Local."})", R"({"ready":true,"message":"Listening."})",
       orvex_settings::search::Provider::DuckDuckGo, true, {},
       R"({"model":{"ready":true,"demo":false,"detail":"Connected to Local."},"search":{"ready":true,"provider":"duckduckgo","detail":"Ready."},"voice":{"ready":true,"detail":"Listening."}})",
       {kChords}},
      {"the settings unbound and a new-sheet chord bound", std::nullopt, std::nullopt,
       orvex_settings::search::Provider::DuckDuckGo, false,
       {Binding{"Ctrl+,", std::nullopt, Action{}}, Binding::command("Ctrl+Shift+N", "New sheet", "workspace.newSheet")},
       R"({"model":{"ready":false,"demo":false,"detail":""},"search":{"ready":true,"provider":"duckduckgo","detail":"Ready."},"voice":{"ready":false,"detail":""}})",
       {"Connect a model in Settings → Model. Demo mode answers with canned replies until you do.",
        "Add a project so terminals open in it: Ctrl+Shift+N, or wm.workspace.create({ name, folder }).",
        "Ctrl+K for every command, Ctrl+Shift+L for your apps."}},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.provider) f.provider_status = json(*c.provider);
    if (c.speech) f.speech_status = json(*c.speech);
    f.change([&](Settings& s) {
      s.search.provider = c.search;
      s.bindings = c.person;
      if (c.workspace) s.workspaces = {workspace("ws-1", "Site")};
    });
    const Value report = setup::report(f.host());
    EXPECT_EQ(at(report, "ready"), c.ready) << c.name;
    Array next;
    for (const std::string& line : c.next) next.emplace_back(line);
    EXPECT_EQ(at(report, "next"), orvex_json::to_string(Value(std::move(next)))) << c.name;
    EXPECT_EQ(at(report, "workspaces"), c.workspace ? "1" : "0") << c.name;
  }
}

TEST(SetupReport, InstalledAppsWhatCanBeAddedTheKeysAndTheWindows) {
  Fixture f;
  auto& notes = f.install("notes", "1.0.0", "n");
  notes.name = "Notes";
  notes.description = "Keeps notes";
  notes.ui = "index.html";
  notes.commands["search"].help = "Find notes";
  notes.commands["search"].returns = json(R"({"type":"array"})");
  notes.commands["search"].effect = "read";
  notes.commands["archive"];  // neither help nor a declared result nor an effect
  notes.shortcuts.push_back({"Ctrl+Alt+N", "search", Value(), "Find"});
  f.permission_lines["notes"] = {"Reads and writes files in ~/Notes"};
  f.install("bare", std::nullopt, "b");
  f.ship_with_digest("notes", "1.0.0", "n");
  f.ship_with_digest("clock", "1.0.0", "c");
  f.change([](Settings& s) {
    s.registries = {{"Community", "https://packages.example.test/index.json"}};
    s.bindings = {Binding{"Ctrl+Alt+Q", std::nullopt, Action{Action::Command{"system.ping"}}}};
  });
  f.answer("uiState", [](const Value&) {
    Array windows{orvex_json::to_value(live("w1", "ws-1").info), orvex_json::to_value(live("w2", std::nullopt).info)};
    return orvex_host::ports::Dispatched(Value(Object{{"windows", std::move(windows)}, {"focused", "w1"}}));
  });

  const Value report = setup::report(f.host());
  EXPECT_EQ(at(report, "apps"),
            R"j([{"id":"notes","name":"Notes","description":"Keeps notes","hasUi":true,"commands":[)j"
            R"j({"name":"archive","call":"wm.apps.notes.archive()","help":null,"returns":null},)j"
            R"j({"name":"search","call":"wm.apps.notes.search()","help":"Find notes","returns":{"type":"array"},"effect":"read"}],)j"
            R"j("shortcuts":[{"keys":"Ctrl+Alt+N","command":"search","help":"Find"}],)j"
            R"j("permissions":["Reads and writes files in ~/Notes"]},)j"
            R"j({"id":"bare","name":"bare","description":"","hasUi":false,"commands":[],"shortcuts":[],"permissions":[]}])j");
  EXPECT_EQ(at(report, "available"),
            R"([{"id":"clock","name":"Shipped clock","description":"What clock does"},)"
            R"({"registry":"Community","url":"https://packages.example.test/index.json"}])");

  const std::vector<Binding> keymap = f.store().get()->keymap();
  const Array& keys = report.find("keys")->as_array();
  ASSERT_EQ(keys.size(), keymap.size());
  EXPECT_EQ(orvex_json::to_string(keys.front()),
            orvex_json::to_string(Value(Object{{"keys", keymap.front().keys}, {"title", *keymap.front().title}})));
  EXPECT_EQ(orvex_json::to_string(keys.back()), R"({"keys":"Ctrl+Alt+Q","title":null})") << "a binding without a title";

  EXPECT_EQ(at(report, "windows"), "2");
  std::vector<std::string> members;
  for (const auto& [key, value] : report.as_object()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"firstRun", "apps", "packageStatus", "available", "keys", "ready",
                                               "windows", "workspaces", "next"}));
}

TEST(SetupReport, FirstRunUntilSeedingRecordedAPackage) {
  Fixture f;
  EXPECT_EQ(at(setup::report(f.host()), "firstRun"), "true");
  EXPECT_EQ(at(setup::report(f.host()), "windows"), "0") << "a windows port that answers no UI state";
  f.change([](Settings& s) { s.setup.offered_registries = {"https://packages.example.test/index.json"}; });
  EXPECT_EQ(at(setup::report(f.host()), "firstRun"), "true") << "offering a registry is not seeding";
  f.change([](Settings& s) { s.setup.seeded = {"notes"}; });
  EXPECT_EQ(at(setup::report(f.host()), "firstRun"), "false");
}

}  // namespace
