// The diagnostics and perf commands on the real program (headless, its own HOME, port 0): every
// name answers, the person's settings refuse a plain command-port client and take the test
// route's, the overlay switch publishes its events, the log level is set by name, and the
// records of earlier runs are there again after a restart. Crash recording: what start-up logs
// after a clean and after an unclean run, the test crashes that leave the program running and
// the one that ends it, who may cause them, and a support bundle of a profile with secrets
// planted where a bundle picks text up: unpacked, no entry holds any of them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/fs/file.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "desktop/apps/testing/packages/fixtures.h"
#include "libs/testing/port_client.h"
#include "libs/testing/programs.h"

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

constexpr std::string_view kUnclean = "the previous run did not shut down cleanly; it is recorded as ";

std::string text(const Value& v, std::string_view key) {
  const std::string* s = v.string_at(key);
  return s != nullptr ? *s : std::string();
}

// The names of the process's threads as the kernel keeps them (15 bytes).
std::vector<std::string> thread_names(pid_t pid) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = orvex_testing::read_file(task.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

class DiagnosticsProgram : public ::testing::Test {
 protected:
  void start(bool test_route, std::vector<std::pair<std::string, std::string>> env = {}) {
    orvex_testing::LaunchOptions options{.env = std::move(env)};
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
  fs::path home() const { return dir_.path() / "home"; }
  fs::path profile() const { return home() / ".orvex-desktop"; }
  std::string error(std::string_view name, std::string_view args) {
    const Value answered = answer(name, args);
    const Value* e = answered.find("error");
    return e != nullptr ? text(*e, "code") + ": " + text(*e, "message") : "(answered)";
  }
  std::vector<Value> crashes() {
    const Value listed = result("system.crashes");
    const Value* all = listed.find("crashes");
    return all != nullptr && all->is_array() ? all->as_array() : std::vector<Value>{};
  }
  // The log line of an unclean previous run, once this launch has written it; empty otherwise.
  std::string unclean_line() const {
    const std::string log = launch_->log();
    const std::size_t at = log.find(kUnclean);
    if (at == std::string::npos) return {};
    const std::size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    return log.substr(start, log.find('\n', at) - start);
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
      "system.clearLogs", "system.setLogLevel", "system.crashes", "system.crashReport", "system.reportCrash",
      "system.clearCrashes", "system.testCrash", "system.crashSurfaces", "system.supportBundle",
      "system.latency",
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

TEST_F(DiagnosticsProgram, AnUncleanRunIsReportedAtTheNextStartInOneSentenceNamingItsRecord) {
  start(false);
  ASSERT_TRUE(orvex_testing::eventually([&] { return launch_->log().find("crash reports are written to ") != std::string::npos; }));
  EXPECT_TRUE(unclean_line().empty());
  ASSERT_TRUE(launch_->stop()) << launch_->err();

  start(false);  // after a clean end: only the folder line
  ASSERT_TRUE(orvex_testing::eventually([&] { return launch_->log().find("crash reports are written to ") != std::string::npos; }));
  EXPECT_TRUE(unclean_line().empty()) << unclean_line();
  ASSERT_EQ(::kill(launch_->pid(), SIGKILL), 0);
  const int status = launch_->wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  start(false);
  std::string line;
  ASSERT_TRUE(orvex_testing::eventually([&] { return !(line = unclean_line()).empty(); })) << launch_->log();
  const std::vector<Value> listed = crashes();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(text(listed[0], "crashType"), "native_crash");
  const std::string folder = text(result("system.crashes"), "folder");
  EXPECT_EQ(folder, (profile() / "crashes").string());
  EXPECT_NE(line.find(std::string(kUnclean) + text(listed[0], "id") + " in " + folder + ": "), std::string::npos) << line;
  EXPECT_NE(line.find(" warn orvex_desktop "), std::string::npos) << line;
  // Linux writes no report of its own: nothing is looked for later.
  for (const std::string& name : thread_names(launch_->pid())) EXPECT_NE(name, "orvex-crash-evi");
}

TEST_F(DiagnosticsProgram, TheTestCrashesAreThePersonsAndEachIsContainedWhereItShouldBe) {
  start(false);
  EXPECT_TRUE(error("system.testCrash", R"({"site": "thread"})").starts_with("consent_is_the_persons: system.testCrash "));
  // The four fixed surfaces, then the windows (a fresh profile's first-run guide, which start-up
  // opens in the background: the count is read between two listings that agree).
  const auto count_of = [&](std::string_view command, std::string_view key) -> std::optional<std::size_t> {
    const Value listed = result(command);
    const Value* items = listed.find(key);
    if (items == nullptr || !items->is_array()) return std::nullopt;
    return items->as_array().size();
  };
  EXPECT_TRUE(orvex_testing::eventually([&] {
    const auto before = count_of("window.list", "windows");
    const auto surfaces = count_of("system.crashSurfaces", "surfaces");
    const auto after = count_of("window.list", "windows");
    return before && surfaces && before == after && *surfaces == 4 + *after;
  }));
  ASSERT_TRUE(launch_->stop());

  start(true);
  struct Case {
    const char* args;
    const char* error;
  };
  const Case refused[] = {
      {R"({"site": "Window"})", R"(bad-request: no such crash site: "Window". One of window, backend, thread, dispatch, abort, page.)"},
      {R"({"site": "window"})", "bad-request: which webview to crash was not given"},
      {R"({"site": "page"})", "bad-request: which page to end was not given"},
      {R"({"site": "page", "label": "host-ui"})", "internal: the app is not running yet"},
  };
  for (const Case& c : refused) EXPECT_EQ(error("system.testCrash", c.args), c.error) << c.args;

  const Value thread = result("system.testCrash", R"({"site": "thread", "label": "ignored"})");
  EXPECT_EQ(*thread.find("crashed"), Value(true)) << orvex_json::to_string(thread);
  std::vector<Value> listed = crashes();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(text(listed[0], "thread"), "orvex-test-panic");

  const Value backend = result("system.testCrash", R"({"site": "backend"})");
  EXPECT_EQ(*backend.find("crashed"), Value(true)) << orvex_json::to_string(backend);
  EXPECT_FALSE(result("system.ping").is_null());
  EXPECT_FALSE(result("code.run", R"({"source": "1 + 1"})").is_null());

  const std::string request = error("system.testCrash", R"({"site": "dispatch"})");
  EXPECT_TRUE(request.starts_with("internal: the command system.testCrash crashed and was contained: deliberate panic "
                                  "on the request path"))
      << request;
  EXPECT_FALSE(result("system.ping").is_null());
  EXPECT_EQ(crashes().size(), 3u);

  const Value aborted = result("system.testCrash", R"({"site": "abort"})");
  EXPECT_EQ(text(aborted, "site"), "abort");
  const int status = launch_->wait_exit();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;

  start(true);
  std::string line;
  ASSERT_TRUE(orvex_testing::eventually([&] { return !(line = unclean_line()).empty(); })) << launch_->log();
  EXPECT_NE(line.find("deliberate abort from Settings ▸ Diagnostics"), std::string::npos) << line;
  bool native = false;
  for (const Value& crash : crashes()) {
    native = native || (text(crash, "crashType") == "native_crash" &&
                        text(crash, "message").find("deliberate abort from Settings ▸ Diagnostics") != std::string::npos);
  }
  EXPECT_TRUE(native) << orvex_json::to_string(result("system.crashes"));
}

TEST_F(DiagnosticsProgram, ABundleNamesNoSecretFromAnywhereItGathersText) {
  // Each planted secret is a distinct 24-byte text of no known key shape, so only the list masks it.
  const std::string provider_key = "plantedproviderkey000001";
  const std::string vault_secret = "plantedvaultsecret000002";
  const std::string token = orvex_testing::kLaunchToken;
  orvex_testing::write_file(profile() / "provider-credentials.json",
                            R"({"apiKeys": {"openai": ")" + provider_key + R"("}})");
  orvex_testing::write_file(profile() / "secrets.json", R"({"mcp\u0000server-token": ")" + vault_secret + R"("})");
  orvex_testing::write_file(profile() / "settings.json",
                            R"({"instructions": "remember )" + provider_key + " and " + vault_secret + R"("})");
  orvex_testing::write_file(profile() / "orvex.log", "an earlier line naming " + provider_key + "\n" +
                                                         "Authorization: Bearer " + token + "\n" +
                                                         "and the vault's " + vault_secret + "\n");
  start(false);
  const Value reported = result("system.reportCrash",
                                R"({"surface": "host-ui", "message": "failed with )" + vault_secret + R"(", "stack": "at )" +
                                    provider_key + " " + token + R"("})");
  ASSERT_EQ(*reported.find("recorded"), Value(true)) << orvex_json::to_string(reported);

  const Value bundle = result("system.supportBundle");
  const fs::path path(text(bundle, "path"));
  ASSERT_EQ(path.parent_path(), profile() / "diagnostics") << orvex_json::to_string(bundle);
  ASSERT_TRUE(orvex_testing::run_capture("unzip -tq " + orvex_testing::shell_quoted(path.string())).has_value());
  const std::optional<std::string> zipinfo = orvex_testing::run_capture("zipinfo -1 " + orvex_testing::shell_quoted(path.string()));
  ASSERT_TRUE(zipinfo.has_value());
  EXPECT_TRUE(zipinfo->starts_with("manifest.json\nperf.json\n")) << *zipinfo;

  // Every entry searched for every planted text; where each stood, the mask.
  const std::optional<std::string> found = orvex_testing::run_capture(
      "python3 -c 'import json, sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "planted = sys.argv[2:]\n"
      "hits = [n + \" holds \" + p for n in z.namelist() for p in planted if p.encode() in z.read(n)]\n"
      "masked = sorted(n for n in z.namelist() if b\"[redacted key]\" in z.read(n))\n"
      "print(json.dumps({\"hits\": hits, \"masked\": masked, \"names\": json.loads(z.read(\"manifest.json\"))[\"entries\"] == z.namelist()}))' " +
      orvex_testing::shell_quoted(path.string()) + " " + provider_key + " " + vault_secret + " " + token);
  ASSERT_TRUE(found.has_value());
  const Value seen = *orvex_json::read(*found);
  EXPECT_EQ(orvex_json::to_string(*seen.find("hits")), "[]");
  EXPECT_EQ(*seen.find("names"), Value(true));
  std::vector<std::string> masked;
  for (const Value& name : seen.find("masked")->as_array()) masked.push_back(name.as_string());
  for (const std::string_view wanted : {"orvex.log", "settings.json", "crashes.json"}) {
    EXPECT_NE(std::find(masked.begin(), masked.end(), wanted), masked.end()) << wanted << " " << *found;
  }
  bool crash_file = false;
  for (const std::string& name : masked) crash_file = crash_file || (name.starts_with("crashes/crash-") && name.ends_with(".json"));
  EXPECT_TRUE(crash_file) << *found;
}

// The help report of a fresh profile: the five topics in their order, the built-in chords in the
// tries, nothing installed (a blocked note), the workspace the program opened on its folder, and
// web search ready with the provider that needs nothing. Then a profile whose person bound the palette to a chord of their own and
// chose a search provider that needs a key they have not given: the palette's try carries their
// chord and the search part says what is missing.
TEST_F(DiagnosticsProgram, HelpAnswersTheFiveTopicsFromThisProfilesState) {
  start(false);
  // The program opens a workspace on the folder it starts in, in the background: the help names
  // it once that is done.
  Value report;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    report = result("system.help");
    const Value* all = report.find("topics");
    return all != nullptr && all->is_array() && all->as_array().size() > 2 &&
           text(all->as_array()[2], "blocked").empty();
  }));
  const Value* topics = report.find("topics");
  ASSERT_TRUE(topics != nullptr && topics->is_array()) << orvex_json::to_string(report);
  std::vector<std::string> ids;
  for (const Value& topic : topics->as_array()) ids.push_back(text(topic, "id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"vidir", "apps", "workspaces", "voice", "permissions"}));
  ASSERT_EQ(topics->as_array().size(), 5U);
  const Value& talk = topics->as_array()[0];
  const Value* tries = talk.find("tries");
  ASSERT_TRUE(tries != nullptr && tries->is_array() && !tries->as_array().empty());
  EXPECT_EQ(tries->as_array()[0].as_string(), "Ctrl+§ — open the console and just type");
  const Value& apps = topics->as_array()[1];
  EXPECT_NE(text(apps, "blurb").find("Nothing is installed yet."), std::string::npos) << text(apps, "blurb");
  EXPECT_FALSE(text(apps, "blocked").empty());
  EXPECT_TRUE(text(topics->as_array()[2], "blocked").empty());
  EXPECT_NE(text(topics->as_array()[2], "blurb").find("right now that is"), std::string::npos)
      << text(topics->as_array()[2], "blurb");
  const Value* blocked = report.find("blocked");
  ASSERT_TRUE(blocked != nullptr && blocked->is_bool());
  EXPECT_TRUE(blocked->as_bool());
  const Value* search = report.find("search");
  ASSERT_TRUE(search != nullptr);
  EXPECT_EQ(orvex_json::to_string(*search), R"({"ready":true,"detail":"Ready."})");
  launch_.reset();

  orvex_testing::write_file(profile() / "settings.json",
                            R"({"search": {"provider": "brave"},
                                "bindings": [{"keys": "Ctrl+K", "command": "system.settings"},
                                             {"keys": "Ctrl+Alt+P", "command": "palette.open"}]})");
  start(false);
  const Value changed = result("system.help");
  const Value* again = changed.find("search");
  ASSERT_TRUE(again != nullptr) << orvex_json::to_string(changed);
  EXPECT_EQ(orvex_json::to_string(*again),
            R"({"ready":false,"detail":"Brave Search needs setting up. Settings ▸ Search."})");
  const Value* listed = changed.find("topics");
  ASSERT_TRUE(listed != nullptr && listed->is_array() && listed->as_array().size() == 5U);
  const Value* palette = listed->as_array()[1].find("tries");
  ASSERT_TRUE(palette != nullptr && palette->is_array() && !palette->as_array().empty());
  EXPECT_EQ(palette->as_array()[0].as_string(), "Ctrl+Alt+P — every command, searchable");
}

// The palette of a fresh profile: the built-in entries alone, and the choices of this moment
// (nothing installed, the workspaces the profile has).
TEST_F(DiagnosticsProgram, PaletteListAnswersTheBuiltInEntriesAndTheChoicesOfThisMoment) {
  start(false);
  const Value listed = result("palette.list");
  const Value* entries = listed.find("entries");
  ASSERT_TRUE(entries != nullptr && entries->is_array()) << orvex_json::to_string(listed);
  EXPECT_EQ(entries->as_array().size(), 78U);
  EXPECT_EQ(text(entries->as_array().front(), "snippet"), "await wm.system.setup()");
  const Value* choices = listed.find("choices");
  ASSERT_TRUE(choices != nullptr && choices->is_object());
  const Value* apps = choices->find("app");
  ASSERT_TRUE(apps != nullptr && apps->is_array());
  EXPECT_TRUE(apps->as_array().empty());
  const Value spaces = result("workspace.list");
  const Value* all = spaces.find("workspaces");
  ASSERT_TRUE(all != nullptr && all->is_array());
  std::vector<std::string> ids;
  for (const Value& workspace : all->as_array()) ids.push_back(text(workspace, "id"));
  std::vector<std::string> offered;
  for (const Value& id : choices->find("workspace")->as_array()) offered.push_back(id.as_string());
  EXPECT_EQ(offered, ids);
}

// A palette entry filled in and run: the answer is the script, at once; each run is a job of its
// own under a "palette-" id; a hole left unfilled starts nothing.
TEST_F(DiagnosticsProgram, PaletteRunStartsEachFilledEntryAsAJobOfItsOwn) {
  start(false);
  EXPECT_EQ(error("palette.run", R"~({"snippet": "await wm.app.stop({app})"})~"),
            "invalid_args: palette entry still has an unfilled hole: {app}");
  for (int i = 0; i < 2; ++i) {
    const Value ran = result("palette.run", R"~({"snippet": "await wm.system.ping({value})", "args": {"value": 1}})~");
    EXPECT_EQ(orvex_json::to_string(ran), R"~({"ran":"await wm.system.ping(1)"})~");
  }
  std::vector<std::string> ids;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    ids.clear();
    const Value jobs = result("jobs.list");
    const Value* all = jobs.find("jobs");
    if (all == nullptr || !all->is_array()) return false;
    for (const Value& job : all->as_array()) {
      if (text(job, "id").starts_with("palette-")) ids.push_back(text(job, "id"));
    }
    return ids.size() == 2;
  })) << ids.size();
  ASSERT_EQ(ids.size(), 2U);
  EXPECT_NE(ids[0], ids[1]);
}

// Palette runs that wait hold their places: with eight still running a ninth is refused "busy"
// and starts nothing.
TEST_F(DiagnosticsProgram, ANinthPaletteRunWhileEightWaitIsBusy) {
  start(false);
  // A sleep keeps each script waiting: a promise that nothing can settle would be found dangling
  // and fail the run at once, setting its place free.
  constexpr std::string_view kWaits = R"~({"snippet": "await wm.sleep(600000)"})~";
  for (int i = 0; i < 8; ++i) EXPECT_EQ(error("palette.run", kWaits), "(answered)") << i;
  EXPECT_EQ(error("palette.run", kWaits), "busy: 8 palette entries are still running; wait for one to end");
  // The eight are jobs that are still waiting, not runs that ended unseen.
  std::vector<Value> jobs;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    jobs.clear();
    for (const Value& job : result("jobs.list").find("jobs")->as_array()) {
      if (text(job, "id").starts_with("palette-")) jobs.push_back(job);
    }
    return jobs.size() == 8;
  }));
  for (const Value& job : jobs) {
    EXPECT_EQ(orvex_json::to_string(*job.find("finished")), "false") << orvex_json::to_string(job);
    EXPECT_TRUE(text(job, "status") == "running" || text(job, "status") == "waiting_timer") << text(job, "status");
  }
}

// The finding of that name in a diagnosis, or null.
const Value* finding(const Value& diagnosis, std::string_view name) {
  const Value* checks = diagnosis.find("checks");
  if (checks == nullptr || !checks->is_array()) return nullptr;
  for (const Value& check : checks->as_array()) {
    if (text(check, "check") == name) return &check;
  }
  return nullptr;
}

// Headless there are no web views to ask: the diagnosis answers from the core alone, its
// arguments decoded as the dispatcher decodes them; each running package's isolate is pinged,
// and one whose isolate spins in a loop is named with the hint.
TEST_F(DiagnosticsProgram, DiagnoseHeadlessAnswersFromTheCoreAndPingsEachPackage) {
  const fs::path apps = dir_.path() / "apps";
  ASSERT_TRUE(orvex_testing::packages::daemon(apps));
  ASSERT_TRUE(orvex_testing::packages::write(
      apps, "spinner",
      orvex_testing::packages::fixture_script("    wedge: () => { setTimeout(() => { for (;;) {} }, 0); return 1; },\n"),
      orvex_testing::packages::members_of(R"({"scope": "global", "commands": {"wedge": {}, "seen": {}}})")));
  start(false, {{"VAVOVEZ_ER_APPS_DIR", apps.string()}});

  EXPECT_EQ(error("system.diagnose", R"({"deep": "yes"})").substr(0, 14), "invalid_args: ");
  EXPECT_EQ(error("system.diagnose", R"({"trace": -1})").substr(0, 14), "invalid_args: ");
  for (const char* args : {"{}", "null", R"({"deep": null})"}) {
    EXPECT_EQ(orvex_json::to_string(*result("system.diagnose", args).find("deep")), "true") << args;
  }
  const Value shallow = result("system.diagnose", R"({"deep": false, "trace": 1})");
  EXPECT_EQ(orvex_json::to_string(*shallow.find("deep")), "false");
  EXPECT_LE(shallow.find("trace")->as_array().size(), 1U);
  // Speech is part of the diagnosis: on a fresh profile no turn was heard yet, which is healthy.
  const Value& speech = *shallow.find("speech");
  ASSERT_TRUE(speech.is_object()) << orvex_json::to_string(speech);
  EXPECT_EQ(orvex_json::to_string(*speech.find("liveTranscript")->find("turns")), "0");
  bool heard = false;
  for (const Value& check : shallow.find("checks")->as_array()) {
    if (text(check, "check").ends_with(" hears each turn in time")) heard = check.find("ok")->as_bool();
  }
  EXPECT_TRUE(heard) << orvex_json::to_string(*shallow.find("checks"));

  ASSERT_TRUE(result("app.start", R"({"appId": "daemon"})").is_object());
  ASSERT_TRUE(result("app.start", R"({"appId": "spinner"})").is_object());
  ASSERT_EQ(orvex_json::to_string(result("apps.spinner.wedge")), "1");
  // The spinning timer is due at once, yet a ping sent just after the answer can reach the isolate
  // before it runs: the diagnosis is taken again until it meets the isolate spinning.
  Value diagnosis;
  ASSERT_TRUE(orvex_testing::eventually(
      [&] {
        diagnosis = result("system.diagnose");
        const Value* spinner = finding(diagnosis, "app spinner: isolate responds");
        return spinner != nullptr && spinner->find("ok") != nullptr && !spinner->find("ok")->as_bool();
      },
      std::chrono::seconds(60)))
      << orvex_json::to_string(diagnosis);
  const Value& core = *diagnosis.find("core");
  for (const char* empty : {"keyboardClaims", "activation", "nativeViews"}) {
    EXPECT_EQ(orvex_json::to_string(*core.find(empty)), "[]") << empty;
  }
  const Value* holds = finding(diagnosis, "a window holds the keyboard");
  ASSERT_NE(holds, nullptr) << orvex_json::to_string(diagnosis);
  EXPECT_EQ(orvex_json::to_string(*holds->find("ok")), "false");
  EXPECT_TRUE(holds->find("detail")->is_null());
  for (const char* absent : {"keyboard matches the focused window", "the open console is in front of the desktop"}) {
    EXPECT_EQ(finding(diagnosis, absent), nullptr) << absent;
  }
  // A window that can be clicked (the first-run guide, once the start has settled) is not probed
  // without web views; with none, the finding is not made.
  const Value* clickable = finding(diagnosis, "every window is clickable where it is drawn");
  if (core.find("windows")->as_array().empty()) {
    EXPECT_EQ(clickable, nullptr);
  } else if (clickable != nullptr) {
    EXPECT_EQ(orvex_json::to_string(*clickable->find("detail")), R"({"misrouted":[],"probed":0})");
  }
  std::vector<std::string> isolates;
  for (const Value& check : diagnosis.find("checks")->as_array()) {
    if (text(check, "check").starts_with("app ")) isolates.push_back(text(check, "check"));
  }
  ASSERT_EQ(isolates.size(), 2U) << orvex_json::to_string(*diagnosis.find("apps"));
  const Value* alive = finding(diagnosis, isolates[0].find("daemon") != std::string::npos ? isolates[0] : isolates[1]);
  const Value* wedged = finding(diagnosis, isolates[0].find("spinner") != std::string::npos ? isolates[0] : isolates[1]);
  ASSERT_TRUE(alive != nullptr && wedged != nullptr);
  EXPECT_EQ(orvex_json::to_string(*alive->find("ok")), "true");
  EXPECT_TRUE(alive->find("hint")->is_null());
  EXPECT_EQ(orvex_json::to_string(*wedged->find("ok")), "false") << orvex_json::to_string(*wedged);
  EXPECT_EQ(text(*wedged, "hint"),
            "The app's isolate did not answer a ping: it is wedged or terminated. wm.app.stop(id) then "
            "wm.app.open(id).");
  EXPECT_EQ(orvex_json::to_string(*finding(diagnosis, "every terminal is reading its input")->find("ok")), "true");
}

// The answer latency: the turns and their percentiles, the live-chat report and the voice-load
// report, with the note on what the times count from; a limit that is not a count is refused.
TEST_F(DiagnosticsProgram, LatencyAnswersTheTurnsTheirSpreadsTheLiveChatAndTheVoiceLoad) {
  start(false);
  for (const char* args : {"{}", "null", R"({"limit": 500})", R"({"limit": 0})"}) {
    SCOPED_TRACE(args);
    const Value latency = result("system.latency", args);
    ASSERT_TRUE(latency.is_object()) << orvex_json::to_string(latency);
    std::vector<std::string> keys;
    for (const auto& [key, value] : latency.as_object()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"turns", "firstToken", "firstAudio", "total", "live", "voiceLoad", "note"}));
    EXPECT_EQ(orvex_json::to_string(*latency.find("turns")), "[]");
    for (const char* spread : {"firstToken", "firstAudio", "total"}) {
      EXPECT_EQ(orvex_json::to_string(*latency.find(spread)), "{}") << spread;
    }
    EXPECT_NE(latency.find("live")->find("summary"), nullptr) << orvex_json::to_string(*latency.find("live"));
    EXPECT_NE(latency.find("voiceLoad")->find("ac1"), nullptr) << orvex_json::to_string(*latency.find("voiceLoad"));
    EXPECT_EQ(text(latency, "note"),
              "Milliseconds from the start of the turn. For a spoken turn that is when the person stopped talking, "
              "not when the workbench noticed.");
  }
  EXPECT_EQ(error("system.latency", R"({"limit": "all"})").substr(0, 14), "invalid_args: ");
  EXPECT_EQ(error("system.latency", R"({"limit": -1})").substr(0, 14), "invalid_args: ");
}

}  // namespace
