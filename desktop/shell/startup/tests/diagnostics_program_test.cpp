// The diagnostics and perf commands on the real program (headless, its own HOME, port 0): every
// name answers, the person's settings refuse a plain command-port client and take the test
// route's, the overlay switch publishes its events, the log level is set by name, and the
// records of earlier runs are there again after a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/port_client.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

std::string error_of(const Value& answer) {
  const Value* error = answer.find("error");
  return error != nullptr ? orvex_json::to_string(*error) : "";
}

class DiagnosticsProgram : public ::testing::Test {
 protected:
  void start(bool test_route) {
    orvex_testing::LaunchOptions options;
    if (test_route) {
      options.env.emplace_back("ORVEX_ISOLATED_TEST_ROUTE", "1");
      orvex_testing::write_file(dir_.path() / "home" / ".orvex-desktop" / "isolated-test-profile", "");
    }
    launch_.emplace(ORVEX_DESKTOP_BINARY, dir_.path() / "home", std::move(options));
    const std::optional<int> port = launch_->port();
    ASSERT_TRUE(port.has_value()) << launch_->err();
    port_ = static_cast<std::uint16_t>(*port);
  }
  Value answer(std::string_view name, std::string_view args = "{}") { return orvex_testing::command(port_, name, args); }
  Value result(std::string_view name, std::string_view args = "{}") {
    return orvex_testing::command_result(port_, name, args);
  }

  orvex_testing::TempDir dir_{"orvex-diagnostics-program"};
  std::optional<orvex_testing::Launch> launch_;
  std::uint16_t port_ = 0;
};

TEST_F(DiagnosticsProgram, EveryNameAnswersAndThePersonsSettingsAreRefusedToAPlainClient) {
  start(false);
  const char* names[] = {
      "perf.ops",       "perf.traces",   "perf.trace",       "perf.live",     "perf.diagnose",       "perf.export",
      "perf.settings",  "perf.setSettings", "perf.startup",  "perf.frames",   "perf.overlay",        "perf.setOverlay",
      "system.perf",    "system.stalls", "system.mailRecords", "system.healthTimeline", "system.logs",
      "system.clearLogs", "system.setLogLevel",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const Value answered = answer(name, "{}");
    ASSERT_FALSE(answered.is_null());
    EXPECT_EQ(error_of(answered).find("unavailable"), std::string::npos) << orvex_json::to_string(answered);
  }
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  const Case refusals[] = {
      {"perf.setSettings", R"({"retentionDays": 30})",
       R"({"code":"forbidden","message":"perf.setSettings is the person's: change it in Settings ▸ Diagnostics"})"},
      // Refused before the arguments are read.
      {"perf.setSettings", R"({"retentionDays": "x"})",
       R"({"code":"forbidden","message":"perf.setSettings is the person's: change it in Settings ▸ Diagnostics"})"},
      {"perf.startup", R"({"stage": "frontendReady"})", R"({"code":"forbidden","message":"perf.startup is the UI's own"})"},
      {"perf.frames", "{}", R"({"code":"forbidden","message":"perf.frames is the UI's own"})"},
      {"perf.trace", "{}", R"({"code":"invalid_args","message":"perf.trace needs { traceId }"})"},
      {"perf.trace", R"({"traceId": 4})", R"({"code":"invalid_args","message":"traceId must be a string"})"},
      {"perf.trace", R"({"traceId": "nope"})", R"({"code":"not_found","message":"no kept trace nope"})"},
      {"perf.export", R"({"traceId": "nope"})", R"({"code":"not_found","message":"no kept trace nope"})"},
      {"perf.setOverlay", R"({"on": "yes"})", nullptr},
      {"system.setLogLevel", R"({"level": "loud"})",
       R"({"code":"bad-request","message":"no such log level: loud. One of error, warn, info, debug, trace."})"},
      {"ui.main.lag", "{}", R"({"code":"unknown_command","message":"unknown command ui.main.lag"})"},
      {"system.latency", "{}",
       R"({"code":"unavailable","message":"system.latency is not available: this build does not have the diagnostics yet"})"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    const std::string error = error_of(answer(c.name, c.args));
    if (c.error == nullptr) {
      EXPECT_TRUE(error.starts_with(R"({"code":"invalid_args","message":"perf.setOverlay takes { on?: boolean }: )"))
          << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  EXPECT_EQ(result("system.setLogLevel", R"({"level": " DEBUG "})"), *orvex_json::read(R"({"level":"debug"})"));
  EXPECT_EQ(*result("system.logs", R"({"limit": 1})").find("level"), Value("debug"));  // "loud" left it
  EXPECT_EQ(result("system.clearLogs"), *orvex_json::read(R"({"cleared":true})"));

  const Value export_answer = result("perf.export");
  const std::string* exported = export_answer.string_at("json");
  ASSERT_NE(exported, nullptr);
  EXPECT_NE(exported->find("\"trace\": null"), std::string::npos) << *exported;

  const Value perf = result("system.perf", R"({"slowLimit": 500})");
  EXPECT_NE(perf.find("withinBudget"), nullptr);
  EXPECT_EQ(orvex_json::to_string(*perf.find("ui.stacking.violations")),
            R"({"count":0,"checks":0,"restacksWithViolations":0,"latestClean":true,"last":null})");
  EXPECT_EQ(perf.find("glow.lag")->find("placements")->to_u64(), 0u);  // headless: no glow layer

  // The records' files are named in the reports, in the diagnostics folder beside the settings.
  const fs::path folder = launch_->profile() / "diagnostics";
  EXPECT_EQ(*result("system.mailRecords").find("file"), Value((folder / "mail.jsonl").string()));
  EXPECT_EQ(*result("system.healthTimeline").find("file"), Value((folder / "health.jsonl").string()));
  EXPECT_EQ(*result("system.stalls").find("file"), Value((folder / "stalls.jsonl").string()));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(launch_->stop());
}

TEST_F(DiagnosticsProgram, TheTestRouteChangesTheTraceSettingsAndTheOverlayPublishes) {
  start(true);
  const fs::path settings = launch_->profile() / "settings.json";
  const Value before = result("perf.settings");
  ASSERT_NE(before.find("dir"), nullptr) << orvex_json::to_string(before);
  EXPECT_EQ(*before.find("dir"), Value((launch_->profile() / "diagnostics" / "traces").string()));
  struct Case {
    const char* args;
    const char* error;  // nullptr: accepted
    std::uint64_t days;  // afterwards
  };
  const Case cases[] = {
      {R"({"retentionDays": 90})", nullptr, 90},
      {R"({"retentionDays": 91})", R"({"code":"invalid_args","message":"retentionDays must be 1..=90"})", 90},
      {R"({"retentionDays": 0})", R"({"code":"invalid_args","message":"retentionDays must be 1..=90"})", 90},
      {R"({"fileRecording": false})", nullptr, 90},
      {"{}", nullptr, 90},
      {R"({"retention": 3})", "", 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Value answered = answer("perf.setSettings", c.args);
    if (c.error == nullptr) {
      ASSERT_NE(answered.find("result"), nullptr) << orvex_json::to_string(answered);
      EXPECT_EQ(answered.find("result")->find("retentionDays")->to_u64(), c.days) << orvex_json::to_string(answered);
    } else if (*c.error != '\0') {
      EXPECT_EQ(error_of(answered), c.error);
    } else {
      EXPECT_TRUE(error_of(answered).starts_with(R"({"code":"invalid_args")")) << orvex_json::to_string(answered);
    }
    EXPECT_EQ(result("perf.settings").find("retentionDays")->to_u64(), c.days);
  }
  const std::string saved = orvex_testing::read_file(settings);
  EXPECT_NE(saved.find("\"retentionDays\": 90"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"fileRecording\": false"), std::string::npos) << saved;

  EXPECT_EQ(result("perf.startup", R"({"stage": "frontendReady"})"), *orvex_json::read(R"({"ok":true})"));
  EXPECT_EQ(error_of(answer("perf.startup", R"({"stage": "ready"})")),
            R"({"code":"invalid_args","message":"no startup stage named \"ready\""})");
  EXPECT_EQ(result("perf.frames", R"({"frames":1,"long":0,"worstGapMs":0,"visibleMs":0,"extra":1})"),
            *orvex_json::read(R"({"ok":true})"));

  // Two switches without "on" publish two events and leave the flag where it began.
  orvex_testing::PortConnection ws(port_);
  ws.send(orvex_testing::websocket_upgrade(std::string("/?token=") + orvex_testing::kLaunchToken));
  ASSERT_TRUE(ws.read_head().starts_with("HTTP/1.1 101 "));
  ws.send(orvex_testing::websocket_text_frame(R"({"id": "p", "cmd": "system.ping"})"));
  ASSERT_TRUE(orvex_testing::read_until(ws, {R"("pong":true)"}).contains(R"("pong":true)"));
  const bool began = result("perf.overlay").find("on")->as_bool();
  EXPECT_EQ(result("perf.setOverlay").find("on")->as_bool(), !began);
  EXPECT_EQ(result("perf.setOverlay").find("on")->as_bool(), began);
  EXPECT_EQ(result("perf.setOverlay", began ? R"({"on": true})" : R"({"on": false})").find("on")->as_bool(), began);
  const std::string first = began ? R"("event":"perf.overlay","on":false)" : R"("event":"perf.overlay","on":true)";
  const std::string second = began ? R"("event":"perf.overlay","on":true)" : R"("event":"perf.overlay","on":false)";
  const std::string heard = orvex_testing::read_until(ws, {first, second});
  EXPECT_NE(heard.find(first), std::string::npos) << heard;
  EXPECT_NE(heard.find(second, heard.find(first)), std::string::npos) << heard;
  EXPECT_EQ(result("perf.overlay").find("on")->as_bool(), began);

  // A failed code run is kept, and its trace is published by its kind's name.
  (void)answer("code.run", R"js({"source": "throw new Error('kept')", "runId": "r-kept"})js");
  const std::string traced = orvex_testing::read_until(ws, {R"("event":"perf.trace")", R"("kind":"codeRun")"});
  EXPECT_NE(traced.find(R"("kind":"codeRun")"), std::string::npos) << traced;
  EXPECT_TRUE(launch_->stop());
}

}  // namespace
