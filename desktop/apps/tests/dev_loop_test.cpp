// The parts of the staged reload that need no isolate: where an error message points in the
// source, which instances a reload starts, the report's JSON and the sentence a failed one
// becomes, and the one state every environment shares.
#include "desktop/apps/dev_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/write.h"
#include "desktop/apps/testing/fake_apps_env.h"

namespace orvex_apps::dev_loop {
namespace {

std::string located(std::string_view message, std::string_view file = "main.ts") {
  const std::optional<Location> found = locate(message, file);
  return found ? orvex_json::to_string(found->to_value()) : "none";
}

TEST(DevLoopLocate, EachRuleFindsItsPlaceAndTheFirstThatAppliesWins) {
  struct Case {
    const char* message;
    const char* file;
    const char* location;
  };
  const Case cases[] = {
      // The transpiled main script.
      {"Uncaught Error: x at <wm:app-main>:12:5", "main.ts", R"({"file":"main.ts","line":12,"column":5,"transpiled":true})"},
      {"Error at <wm:app-main>:12", "main.ts", R"({"file":"main.ts","line":12,"transpiled":true})"},
      {"Error at <wm:app-main>:12:", "main.ts", R"({"file":"main.ts","line":12,"transpiled":true})"},
      {"<wm:app-main>:3:7 first, <wm:app-main>:9:9 later", "main.ts", R"({"file":"main.ts","line":3,"column":7,"transpiled":true})"},
      // No digits after it: the source file rule is tried, then nothing.
      {"at <wm:app-main>: in lib/util.ts:4:2", "main.ts", R"({"file":"lib/util.ts","line":4,"column":2})"},
      {"at <wm:app-main>:x", "main.ts", "none"},
      // A line past the unsigned 32-bit range is no number.
      {"at <wm:app-main>:4294967296:1", "main.ts", "none"},
      {"at <wm:app-main>:4294967295:4294967296", "main.ts", R"({"file":"main.ts","line":4294967295,"transpiled":true})"},
      // Source files, the transpiler's module names made relative to the package folder.
      {"file:///orvex-desktop/apps/notes/main.ts:3:7: ERROR: Expected", "x", R"({"file":"main.ts","line":3,"column":7})"},
      {"(file:///orvex-desktop/apps/notes/src/view.ts:10:1)", "x", R"({"file":"src/view.ts","line":10,"column":1})"},
      {"failed \"ui/app.js:8\"", "x", R"({"file":"ui/app.js","line":8})"},
      {"in <data.json:2:3>", "x", R"({"file":"data.json","line":2,"column":3})"},
      {"page 'ui/index.html:5:1'", "x", R"({"file":"ui/index.html","line":5,"column":1})"},
      // ".ts:" comes first whatever the order in the message; an occurrence without a line is skipped.
      {"a.js:1:1 then b.ts:2:2", "x", R"({"file":"b.ts","line":2,"column":2})"},
      {"see a.ts:x and b.ts:6", "x", R"({"file":"b.ts","line":6})"},
      {"/home/me/apps/notes/main.ts:1:2", "x", R"({"file":"main.ts","line":1,"column":2})"},
      {"/home/me/apps/notes", "x", "none"},
      // The JSON reader's position.
      {"bad manifest: expected value at line 4 column 9", "manifest.json", R"({"file":"manifest.json","line":4,"column":9})"},
      {"bad manifest: trailing comma at line 4, column 9.", "manifest.json", R"({"file":"manifest.json","line":4,"column":9})"},
      {"bad manifest: at line +4 column +9", "manifest.json", R"({"file":"manifest.json","line":4,"column":9})"},
      {"bad manifest: at line 4", "manifest.json", R"({"file":"manifest.json","line":4})"},
      {"bad manifest: at line 4 col 9", "manifest.json", R"({"file":"manifest.json","line":4})"},
      {"bad manifest: at line 4 column x", "manifest.json", R"({"file":"manifest.json","line":4})"},
      {"bad manifest: at line + column 9", "manifest.json", "none"},
      {"bad manifest: at line 4-5 column 9", "manifest.json", "none"},
      {"bad manifest: at line", "manifest.json", "none"},
      {"nothing here", "main.ts", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(located(c.message, c.file), c.location) << c.message;
}

orvex_wm_types::manifest::AppManifest manifest(std::string id, bool global) {
  orvex_wm_types::manifest::AppManifest m;
  m.id = std::move(id);
  if (global) m.scope = "global";
  return m;
}

TEST(DevLoopTargets, TheUsualInstanceThenOnePerWorkspaceOfTheWindowsUnlessGlobal) {
  auto env = orvex_testing::FakeAppsEnv::make();
  env->on_active_or_default = [] {
    orvex_desktop_model::Workspace ws;
    ws.id = "w1";
    return std::optional(ws);
  };
  env->on_workspace_of_window = [](std::string_view window) -> std::optional<std::string> {
    if (window == "a" || window == "b") return "w2";
    if (window == "c") return "w1";
    if (window == "d") return "w3";
    return std::nullopt;
  };
  const std::vector<std::string> windows{"a", "b", "c", "gone", "d"};
  EXPECT_EQ(targets(*env, manifest("notes", false), windows),
            (std::vector<Target>{{"notes@w1", std::nullopt}, {"notes@w2", "w2"}, {"notes@w3", "w3"}}));
  EXPECT_EQ(targets(*env, manifest("clock", true), windows), (std::vector<Target>{{"clock@global", std::nullopt}}));
}

Stage passed(std::string name, std::uint64_t ms = 0) {
  Stage out;
  out.name = std::move(name);
  out.ok = true;
  out.ms = ms;
  return out;
}

TEST(DevLoopReport, TheReportsJsonAndTheSentenceOfItsFirstFailedStage) {
  ReloadReport report;
  report.app_id = "notes";
  report.reason = "requested";
  report.version = "1.0.0";
  report.kept_previous = true;
  Stage failed;
  failed.name = "transpile";
  failed.ms = 2;
  failed.code = "transpile_error";
  failed.error = "Expected \";\"";
  failed.location = Location{.file = "main.ts", .line = 3, .column = 7, .transpiled = false};
  report.stages = {passed("validate", 1), failed};
  EXPECT_EQ(orvex_json::to_string(report.to_value()),
            R"({"appId":"notes","ok":false,"reason":"requested","atMs":0,"totalMs":0,"version":"1.0.0",)"
            R"("attemptedVersion":null,"keptPrevious":true,"stages":[{"name":"validate","ok":true,"ms":1},)"
            R"({"name":"transpile","ok":false,"ms":2,"code":"transpile_error","error":"Expected \";\"",)"
            R"("location":{"file":"main.ts","line":3,"column":7}}],"windows":[],"instances":[],"permissions":null})");
  EXPECT_EQ(report.to_error(),
            orvex_wm_types::error::ApiError(
                "transpile_error",
                "reload of notes failed in transpile at main.ts:3:7: Expected \";\"; the previous version keeps running"));
  // A stage without a code or an error, and no failed stage at all.
  report.kept_previous = false;
  Stage announce;
  announce.name = "announce";
  report.stages = {announce};
  EXPECT_EQ(report.to_error(), orvex_wm_types::error::ApiError("reload_failed", "reload of notes failed in announce: "));
  report.stages = {passed("validate")};
  EXPECT_EQ(report.to_error(),
            orvex_wm_types::error::ApiError("internal", "reload reported failure with no failed stage"));
}

TEST(DevLoopState, EveryEnvironmentSharesOneStateAndOneLockPerPackage) {
  auto one = orvex_testing::FakeAppsEnv::make();
  auto two = orvex_testing::FakeAppsEnv::make();
  ASSERT_NE(one->dev_state(), nullptr);
  EXPECT_EQ(one->dev_state(), two->dev_state());
  EXPECT_EQ(one->dev_state()->lock_for("notes"), two->dev_state()->lock_for("notes"));
  EXPECT_NE(one->dev_state()->lock_for("notes"), one->dev_state()->lock_for("clock"));
  EXPECT_TRUE(one->dev_state()->begin_watch("notes"));
  EXPECT_FALSE(two->dev_state()->begin_watch("notes"));
  two->dev_state()->end_watch("notes");
  EXPECT_TRUE(one->dev_state()->begin_watch("notes"));
  one->dev_state()->end_watch("notes");
}

}  // namespace
}  // namespace orvex_apps::dev_loop
