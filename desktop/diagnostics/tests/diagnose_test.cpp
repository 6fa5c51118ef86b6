// The self-diagnosis on fixture sources and the fake native views: each finding's pass and fail
// over the cases that decide it, and the run's own rules (deep mode, no application handle, the
// page probe's limit on a clock moved by hand, the keyboard owner's order).
#include "desktop/diagnostics/diagnose.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/diagnostics/trace_log.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/json.h"

namespace {

namespace dg = orvex_diagnostics::diagnose;
namespace src = orvex_diagnostics::sources;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::json;
using EvalResult = orvex_wm_types::error::Result<Value>;

WindowInfo window(std::string id, WindowKind kind) {
  WindowInfo info;
  info.id = std::move(id);
  info.kind = kind;
  return info;
}

class FixtureSources final : public src::DiagnoseSources {
 public:
  src::WindowsSnapshot snapshot;
  std::vector<src::ClickTarget> targets;
  std::vector<std::string> labels;
  std::vector<std::string> running;
  std::map<std::string, Value> reports;
  std::vector<std::pair<std::string, bool>> asked;  // diagnose_app calls
  // The page of a window: its answer to the probe script (default: {"value": "{\"title\":\"<id>\"}"}).
  std::function<orvex_engine::Task<EvalResult>(std::string window_id, std::string script)> page;
  std::vector<src::StalledTerminal> stalled;
  std::shared_ptr<orvex_testing::FakeNativeViews> fake = std::make_shared<orvex_testing::FakeNativeViews>();
  bool with_views = true;
  orvex_diagnostics::trace::TraceLog log;
  orvex_clock::ManualClock manual;

  src::WindowsSnapshot windows() override { return snapshot; }
  std::vector<src::ClickTarget> click_targets() override { return targets; }
  std::vector<std::string> surface_labels() override { return labels; }
  std::vector<std::string> running_apps() override { return running; }
  orvex_engine::Task<Value> diagnose_app(std::string key, bool deep) override {
    asked.emplace_back(key, deep);
    co_return reports.at(key);
  }
  orvex_engine::Task<EvalResult> browser_eval(std::string window_id, std::string script) override {
    if (page) return page(std::move(window_id), std::move(script));
    return titled(std::move(window_id));
  }
  std::vector<src::StalledTerminal> stalled_terminals() override { return stalled; }
  Value conversation_cost() override { return json(R"({"tokensBefore": 1, "tokensAfter": 1})"); }
  orvex_diagnostics::trace::TraceLog& trace() override { return log; }
  std::shared_ptr<orvex_native_views::NativeViews> views() override { return with_views ? fake : nullptr; }
  const orvex_clock::Clock& clock() override { return manual; }

  // A view on the fake layer, stacked above the ones added before.
  void add_view(const std::string& label, orvex_native_views::Rect frame = {0, 0, 100, 100}) {
    orvex_native_views::ViewSpec spec;
    spec.label = label;
    spec.url = "about:blank";
    spec.frame = frame;
    ASSERT_TRUE(fake->add_child(spec).has_value());
  }

 private:
  static orvex_engine::Task<EvalResult> titled(std::string window_id) {
    co_return Value(Object{{"value", "{\"title\":\"" + window_id + "\"}"}});
  }
};

// Readings where everything is well, for the findings made from the process's state.
dg::Readings well() {
  dg::Readings readings;
  readings.stacking = json(R"({"count": 0, "latestClean": null})");
  readings.stalls = json(R"({"last10Minutes": 0, "worstMs": 0, "latest": null})");
  readings.scheduling.healthy = true;
  readings.scheduling.report = json(R"({"napped": false})");
  readings.speech = json(R"({"liveTranscript": {"turns": 0}})");
  readings.assistant = "Vidir";
  return readings;
}

class DiagnoseTest : public ::testing::Test {
 protected:
  DiagnoseTest() { host_->set_app(std::make_shared<orvex_testing::RecordingApp>()); }

  Value run(bool deep = true) {
    return orvex_engine::block_on(
        engine_, dg::diagnose(*host_, *sources_, 40, deep, [this](orvex_host::host::Host&) { return readings_; }));
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  std::unique_ptr<FixtureSources> sources_ = std::make_unique<FixtureSources>();
  dg::Readings readings_ = well();
};

// The finding of that name, or null.
const Value* finding(const Value& answer, std::string_view name) {
  for (const Value& check : answer.find("checks")->as_array()) {
    if (*check.string_at("check") == name) return &check;
  }
  return nullptr;
}

bool passes(const Value& answer, std::string_view name) {
  const Value* found = finding(answer, name);
  return found != nullptr && found->find("ok")->as_bool();
}

constexpr std::string_view kHolds = "a window holds the keyboard";
constexpr std::string_view kMatches = "keyboard matches the focused window";
constexpr std::string_view kFirstMouse = "every webview accepts the first mouse";
constexpr std::string_view kClickable = "every window is clickable where it is drawn";
constexpr std::string_view kPalette = "palette is not holding the keyboard";
constexpr std::string_view kConsoleFront = "the open console is in front of the desktop";
constexpr std::string_view kConsoleKeys = "console is not holding the keyboard";
constexpr std::string_view kTerminals = "every terminal is reading its input";
constexpr std::string_view kFroze = "nothing froze in the last ten minutes";

TEST_F(DiagnoseTest, EachFindingPassesAndFailsOnWhatDecidesIt) {
  struct Case {
    std::string name;
    std::function<void(FixtureSources&, dg::Readings&)> arrange;
    std::function<void(const Value&)> expect;
  };
  const std::vector<Case> cases = {
      {"no view holds the keyboard",
       [](FixtureSources& s, dg::Readings&) {
         s.snapshot.windows = {window("7", WindowKind::Browser)};
         s.snapshot.focused = "7";
         s.add_view("wm-frame-7");
       },
       [](const Value& a) {
         const Value* holds = finding(a, kHolds);
         ASSERT_NE(holds, nullptr);
         EXPECT_FALSE(holds->find("ok")->as_bool());
         EXPECT_TRUE(holds->find("detail")->is_null());
         EXPECT_TRUE(holds->find("hint")->is_string());
         EXPECT_EQ(finding(a, kMatches), nullptr);
         EXPECT_TRUE(passes(a, kPalette));
         EXPECT_TRUE(passes(a, kConsoleKeys));
       }},
      {"the frame of the focused window holds what was handed to its content",
       [](FixtureSources& s, dg::Readings&) {
         s.snapshot.windows = {window("3", WindowKind::Browser), window("7", WindowKind::Browser)};
         s.snapshot.focused = "7";
         s.snapshot.keyboard_target = "wm-content-7";
         s.add_view("wm-frame-7");
         s.fake->set_responders(std::vector<std::string>{"wm-frame-7"});
       },
       [](const Value& a) {
         EXPECT_TRUE(passes(a, kMatches));
         EXPECT_EQ(*finding(a, kMatches)->find("detail"),
                   json(R"({"keyboard": "wm-frame-7", "wmFocused": "7", "handedTo": "wm-content-7"})"));
       }},
      {"the same while another window is focused",
       [](FixtureSources& s, dg::Readings&) {
         s.snapshot.windows = {window("3", WindowKind::Browser), window("7", WindowKind::Browser)};
         s.snapshot.focused = "3";
         s.snapshot.keyboard_target = "wm-content-7";
         s.add_view("wm-frame-7");
         s.fake->set_responders(std::vector<std::string>{"wm-frame-7"});
       },
       [](const Value& a) {
         const Value* matches = finding(a, kMatches);
         ASSERT_NE(matches, nullptr);
         EXPECT_FALSE(matches->find("ok")->as_bool());
         EXPECT_TRUE(matches->find("hint")->as_string().starts_with("The window manager handed the keyboard"));
       }},
      {"the open palette holds the keyboard it was handed",
       [](FixtureSources& s, dg::Readings&) {
         s.snapshot.palette_open = true;
         s.snapshot.keyboard_target = "wm-palette";
         s.add_view("wm-palette");
         s.fake->set_responders(std::vector<std::string>{"wm-palette"});
       },
       [](const Value& a) {
         EXPECT_TRUE(passes(a, kMatches));
         const Value* palette = finding(a, kPalette);
         ASSERT_NE(palette, nullptr);
         EXPECT_FALSE(palette->find("ok")->as_bool());
         EXPECT_EQ(*palette->find("detail"), json(R"({"paletteOpen": true, "keyboard": "wm-palette"})"));
         EXPECT_NE(palette->find("hint")->as_string().find("Press Esc (or Ctrl+K)"), std::string::npos);
       }},
      {"nothing handed over and nothing focused",
       [](FixtureSources& s, dg::Readings&) {
         s.add_view("host-ui");
         s.fake->set_responders(std::vector<std::string>{"host-ui"});
       },
       [](const Value& a) {
         EXPECT_TRUE(passes(a, kHolds));
         EXPECT_EQ(finding(a, kMatches), nullptr);
       }},
      {"a view refuses the first click; a label without a view is still probed",
       [](FixtureSources& s, dg::Readings&) {
         s.add_view("wm-pill");
         s.fake->refuse_first_mouse({"wm-pill", "wm-brief"});
       },
       [](const Value& a) {
         const Value* mouse = finding(a, kFirstMouse);
         ASSERT_NE(mouse, nullptr);
         EXPECT_FALSE(mouse->find("ok")->as_bool());
         EXPECT_EQ(*mouse->find("detail"), json(R"({"refusing": ["wm-pill"],
                            "probed": ["wm-console", "wm-palette", "host-ui", "wm-pill", "wm-brief"]})"));
       }},
      {"no click targets", [](FixtureSources&, dg::Readings&) {},
       [](const Value& a) { EXPECT_EQ(finding(a, kClickable), nullptr); }},
      {"a click lands on the view drawn over the window's title",
       [](FixtureSources& s, dg::Readings&) {
         s.snapshot.windows = {window("1", WindowKind::Terminal)};
         s.add_view("wm-frame-1", {0, 0, 100, 100});
         s.add_view("wm-console", {0, 0, 100, 20});
         s.labels = {"wm-frame-1", "wm-console"};
         s.targets = {{"1", "wm-frame-1", "title", 10.5, 10.5}, {"1", "wm-frame-1", "content", 10.5, 50.5}};
       },
       [](const Value& a) {
         const Value* clickable = finding(a, kClickable);
         ASSERT_NE(clickable, nullptr);
         EXPECT_FALSE(clickable->find("ok")->as_bool());
         EXPECT_EQ(*clickable->find("detail"),
                   json(R"({"misrouted": [{"window": "1", "part": "title", "at": [10.5, 10.5], "expected": "wm-frame-1",
                                          "hit": "wm-console"}], "probed": 2})"));
         EXPECT_EQ(a.find("core")->find("activation")->as_array().at(1),
                   json(R"({"window": "1", "part": "content", "at": [10.5, 50.5], "expected": "wm-frame-1",
                            "hit": "wm-frame-1", "ok": true})"));
       }},
      {"the console is open and the desktop view is not found",
       [](FixtureSources& s, dg::Readings&) {
         s.snapshot.console_open = true;
         s.add_view("wm-console");
       },
       [](const Value& a) {
         EXPECT_TRUE(passes(a, kConsoleFront));
         EXPECT_EQ(*finding(a, kConsoleFront)->find("detail"), json(R"({"console": {"order": 0, "hidden": false},
                                                                          "desktop": null})"));
       }},
      {"the open console is drawn under the desktop",
       [](FixtureSources& s, dg::Readings&) {
         s.snapshot.console_open = true;
         s.add_view("wm-console");
         s.add_view("host-ui");
         s.fake->set_responders(std::vector<std::string>{"wm-console"});
       },
       [](const Value& a) {
         EXPECT_FALSE(passes(a, kConsoleFront));
         EXPECT_EQ(*finding(a, kConsoleFront)->find("detail"),
                   json(R"({"console": {"order": 0, "hidden": false}, "desktop": 1})"));
         EXPECT_FALSE(passes(a, kConsoleKeys));
         EXPECT_NE(
             finding(a, kConsoleKeys)->find("hint")->as_string().find("by design.          Press Ctrl+§ to close it"),
             std::string::npos);
       }},
      {"the console is closed", [](FixtureSources& s, dg::Readings&) { s.add_view("wm-console"); },
       [](const Value& a) {
         EXPECT_EQ(finding(a, kConsoleFront), nullptr);
         EXPECT_TRUE(passes(a, kConsoleKeys));
       }},
      {"a wedged isolate, a report without an id, a package not pinged",
       [](FixtureSources& s, dg::Readings&) {
         s.running = {"a@global", "b@global", "c@global"};
         s.reports["a@global"] = json(R"({"id": "a@global", "isolate": {"alive": false, "error": "no answer in 3s"}})");
         s.reports["b@global"] = json(R"({"isolate": {"alive": true, "pingMs": 2}})");
         s.reports["c@global"] = json(R"({"id": "c@global", "isolate": null})");
       },
       [](const Value& a) {
         const Value* wedged = finding(a, "app a@global: isolate responds");
         ASSERT_NE(wedged, nullptr);
         EXPECT_FALSE(wedged->find("ok")->as_bool());
         EXPECT_EQ(*wedged->find("detail"), json(R"({"alive": false, "error": "no answer in 3s"})"));
         EXPECT_EQ(wedged->find("hint")->as_string(),
                   "The app's isolate did not answer a ping: it is wedged or terminated. wm.app.stop(id) then "
                   "wm.app.open(id).");
         EXPECT_TRUE(passes(a, "app ?: isolate responds"));
         EXPECT_EQ(finding(a, "app c@global: isolate responds"), nullptr);
         EXPECT_EQ(a.find("apps")->as_array().size(), 3u);
       }},
      {"a terminal does not read its input",
       [](FixtureSources& s, dg::Readings&) {
         s.stalled = {{"t1", 12, 5300}};
       },
       [](const Value& a) {
         EXPECT_FALSE(passes(a, kTerminals));
         EXPECT_EQ(*finding(a, kTerminals)->find("detail"),
                   json(R"({"stalled": [{"terminal": "t1", "waitingBytes": 12, "waitingMs": 5300}]})"));
         EXPECT_EQ(*a.find("core")->find("stalledTerminals"), *finding(a, kTerminals)->find("detail")->find("stalled"));
       }},
      {"a freeze in the last ten minutes",
       [](FixtureSources&, dg::Readings& r) { r.stalls = json(R"({"last10Minutes": 1})"); },
       [](const Value& a) { EXPECT_FALSE(passes(a, kFroze)); }},
      {"a stall summary without its count", [](FixtureSources&, dg::Readings& r) { r.stalls = json(R"({})"); },
       [](const Value& a) { EXPECT_FALSE(passes(a, kFroze)); }},
      {"the stacking, the budget, the scheduling and speech fail",
       [](FixtureSources&, dg::Readings& r) {
         r.stacking = json(R"({"latestClean": false, "last": {"plane": "wm-console"}})");
         r.over_budget = {"startup.total took 900 ms (budget 500 ms)"};
         r.scheduling.healthy = false;
         r.speech = json(R"({"liveTranscript": {"turns": 3, "missedEntirely": 1}})");
         r.speech_healthy = false;
         r.assistant = "Talk";
       },
       [](const Value& a) {
         EXPECT_FALSE(passes(a, "the native stacking matches the contract"));
         const Value* budget = finding(a, "performance is within budget");
         EXPECT_EQ(*budget->find("detail"), json(R"~({"overBudget": ["startup.total took 900 ms (budget 500 ms)"]})~"));
         EXPECT_EQ(budget->find("hint")->as_string(),
                   "Something has got slower than the recorded baseline. wm.system.perf() has the distributions.");
         EXPECT_FALSE(passes(a, "the system is not slowing Orvex down while it works"));
         const Value* speech = finding(a, "Talk hears each turn in time");
         ASSERT_NE(speech, nullptr);
         EXPECT_FALSE(speech->find("ok")->as_bool());
         EXPECT_EQ(*speech->find("detail"), json(R"({"turns": 3, "missedEntirely": 1})"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sources_ = std::make_unique<FixtureSources>();
    readings_ = well();
    c.arrange(*sources_, readings_);
    const Value answer = run();
    c.expect(answer);
    for (const Value& check : answer.find("checks")->as_array()) {
      if (check.find("ok")->as_bool()) EXPECT_TRUE(check.find("hint")->is_null()) << orvex_json::to_string(check);
    }
  }
}

TEST_F(DiagnoseTest, TheAnswerKeepsItsKeysInOrderAndTheFindingsInTheirs) {
  sources_->snapshot.windows = {window("1", WindowKind::Browser)};
  sources_->add_view("wm-content-1");
  sources_->targets = {{"1", "wm-content-1", "content", 5, 5}};
  sources_->labels = {"wm-content-1"};
  const Value answer = run();
  std::vector<std::string> keys;
  for (const auto& member : answer.as_object()) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"boundaries", "core", "apps", "checks", "conversation", "trace", "stalls",
                                            "mailRecords", "healthTimeline", "appNap", "speech", "priority", "deep"}));
  std::vector<std::string> core;
  for (const auto& member : answer.find("core")->as_object()) core.push_back(member.first);
  EXPECT_EQ(core, (std::vector<std::string>{"keyboardOwner", "keyboardClaims", "wmFocused", "consoleOpen",
                                            "launcherOpen", "paletteOpen", "keyboardTarget", "windows", "activation",
                                            "nativeViews", "stalledTerminals"}));
  std::vector<std::string> names;
  for (const Value& check : answer.find("checks")->as_array()) names.push_back(*check.string_at("check"));
  EXPECT_EQ(names, (std::vector<std::string>{std::string(kHolds), std::string(kFirstMouse), std::string(kClickable),
                                             std::string(kPalette), std::string(kConsoleKeys), std::string(kTerminals),
                                             "the native stacking matches the contract", "performance is within budget",
                                             std::string(kFroze), "the system is not slowing Orvex down while it works",
                                             "Vidir hears each turn in time"}));
  EXPECT_EQ(*answer.find("boundaries"), json(R"({"webview": "the app's UI page: DOM focus, bridge, handlers",
                     "core": "the core (window manager, dispatcher, terminals): window focus, routing, pty",
                     "isolate": "the package isolate (its V8 sandbox): handlers and state"})"));
}

TEST_F(DiagnoseTest, DeepModeProbesContentPagesAndPingsPackagesShallowDoesNeither) {
  sources_->snapshot.windows = {window("1", WindowKind::Browser), window("2", WindowKind::Terminal)};
  sources_->snapshot.focused = "1";
  sources_->add_view("wm-frame-1");
  sources_->add_view("wm-content-1");
  sources_->add_view("wm-frame-2");
  sources_->running = {"p@global"};
  sources_->reports["p@global"] = json(R"({"id": "p@global", "isolate": {"alive": true, "pingMs": 1}})");
  for (const bool deep : {true, false}) {
    SCOPED_TRACE(deep);
    sources_->asked.clear();
    if (!deep) sources_->reports["p@global"] = json(R"({"id": "p@global", "isolate": null})");
    const Value answer = run(deep);
    const orvex_json::Array& windows = answer.find("core")->find("windows")->as_array();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(*windows[0].find("webviews"), json(R"({"frame": true, "content": true})"));
    EXPECT_EQ(*windows[1].find("webviews"), json(R"({"frame": true, "content": null})"));
    EXPECT_TRUE(windows[1].find("page")->is_null());
    EXPECT_EQ(windows[0].find("wmFocused")->as_bool(), true);
    EXPECT_EQ(sources_->asked, (std::vector<std::pair<std::string, bool>>{{"p@global", deep}}));
    EXPECT_EQ(answer.find("deep")->as_bool(), deep);
    if (deep) {
      const Value& page = *windows[0].find("page");
      EXPECT_TRUE(page.find("ok")->as_bool());
      EXPECT_EQ(*page.find("state"), json(R"({"title": "1"})"));
      EXPECT_TRUE(passes(answer, "app p@global: isolate responds"));
    } else {
      EXPECT_TRUE(windows[0].find("page")->is_null());
      EXPECT_EQ(finding(answer, "app p@global: isolate responds"), nullptr);
    }
  }
  // Every probe ran the one script.
  for (const auto& evaluation : sources_->fake->evaluations()) EXPECT_EQ(evaluation.script, dg::kProbeScript);
  EXPECT_EQ(dg::kProbeScript.size(), 254u);
}

TEST_F(DiagnoseTest, WithoutTheApplicationHandleNoWebViewIsAsked) {
  host_->set_app(nullptr);
  sources_->snapshot.windows = {window("1", WindowKind::Browser)};
  sources_->snapshot.console_open = true;
  sources_->add_view("wm-frame-1");
  sources_->add_view("wm-content-1");
  sources_->add_view("wm-console");
  sources_->fake->set_responders(std::vector<std::string>{"wm-content-1"});
  sources_->fake->refuse_first_mouse({"wm-console"});
  sources_->targets = {{"1", "wm-content-1", "content", 5, 5}};
  sources_->labels = {"wm-frame-1", "wm-content-1", "wm-console"};
  const Value answer = run();
  const Value& core = *answer.find("core");
  EXPECT_TRUE(core.find("keyboardClaims")->as_array().empty());
  EXPECT_TRUE(core.find("activation")->as_array().empty());
  EXPECT_TRUE(core.find("nativeViews")->as_array().empty());
  const Value& entry = core.find("windows")->as_array().at(0);
  EXPECT_EQ(*entry.find("webviews"), json(R"({"frame": false, "content": false})"));
  EXPECT_TRUE(entry.find("page")->is_null());
  EXPECT_TRUE(sources_->fake->evaluations().empty());
  EXPECT_TRUE(finding(answer, kHolds)->find("detail")->is_null());
  EXPECT_TRUE(passes(answer, kFirstMouse));
  EXPECT_EQ(*finding(answer, kClickable)->find("detail"), json(R"({"misrouted": [], "probed": 0})"));
  EXPECT_EQ(finding(answer, kConsoleFront), nullptr);
}

TEST_F(DiagnoseTest, TheKeyboardOwnerIsTheFirstClaimInLabelOrder) {
  sources_->snapshot.windows = {window("1", WindowKind::Browser), window("2", WindowKind::Terminal)};
  for (const char* label : {"wm-frame-1", "wm-content-1", "wm-frame-2", "wm-console", "host-ui"})
    sources_->add_view(label);
  sources_->fake->set_responders(std::vector<std::string>{"host-ui", "wm-frame-2", "wm-content-1"});
  const Value answer = run();
  const Value& core = *answer.find("core");
  EXPECT_EQ(*core.find("keyboardClaims"), json(R"(["wm-content-1", "wm-frame-2", "host-ui"])"));
  EXPECT_EQ(core.find("keyboardOwner")->as_string(), "wm-content-1");
  EXPECT_TRUE(core.find("windows")->as_array().at(0).find("hasKeyboard")->as_bool());
  EXPECT_FALSE(core.find("windows")->as_array().at(1).find("hasKeyboard")->as_bool());
}

TEST_F(DiagnoseTest, APageThatFailsIsSilentOrAnswersNoJsonBecomesData) {
  sources_->snapshot.windows = {window("1", WindowKind::Browser), window("2", WindowKind::Pdf),
                                window("3", WindowKind::App)};
  for (const char* label : {"wm-content-1", "wm-content-2", "wm-content-3"}) sources_->add_view(label);
  orvex_clock::ManualClock& clock = sources_->manual;
  sources_->page = [&clock](std::string id, std::string) -> orvex_engine::Task<EvalResult> {
    if (id == "1") {
      co_return std::unexpected(orvex_wm_types::error::ApiError("not_found", "no window 1"));
    }
    if (id == "2") {
      // Never answers within the limit.
      co_await orvex_engine::sleep_until(clock, clock.steady_now() + std::chrono::hours(1));
    }
    co_return Value(Object{{"value", "not json"}});
  };
  orvex_engine::JoinHandle<Value> running = orvex_engine::spawn(
      engine_, dg::diagnose(*host_, *sources_, 40, true, [this](orvex_host::host::Host&) { return readings_; }));
  // The silent page's sleep and the probe's own limit both wait on the clock.
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock.alarms() >= 2; }));
  clock.advance(std::chrono::seconds(3));
  const Value answer = running.get();
  const orvex_json::Array& windows = answer.find("core")->find("windows")->as_array();
  EXPECT_EQ(*windows[0].find("page"), json(R"({"ok": false, "error": "not_found: no window 1"})"));
  EXPECT_EQ(*windows[1].find("page"), json(R"({"ok": false, "error": "page did not answer in 3s"})"));
  EXPECT_EQ(*windows[2].find("page"), json(R"({"ok": true, "ms": 0, "state": null})"));
}

}  // namespace
