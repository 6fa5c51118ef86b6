// Agent page calls on the fake native views and the registry's manual clock: the exact errors of
// snapshots and lookups, the page's answers passed through, navigation and condition waits, the
// actionability poll of an element still moving and of one covered by another, the highlight that
// never fails, and click points read from answers. Every content page carries the page script.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/webkit_eval.h"
#include "desktop/settings/settings.h"
#include "desktop/windows/agent_page.h"
#include "desktop/windows/building.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::eventually;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
namespace ap = orvex_windows::agent_page;
namespace nv = orvex_native_views;

nv::EvalAnswer page_says(std::string_view json_value) {
  return nv::webkit_eval::parse(R"({"ok":true,"value":)" + std::string(json_value) + "}");
}
nv::EvalAnswer page_throws() { return nv::webkit_eval::parse(R"({"ok":false,"error":"TypeError: boom"})"); }

std::string fmt_point(const ap::ClickPoint& p) {
  return orvex_json::to_string(Value(p.x)) + "," + orvex_json::to_string(Value(p.y));
}

const std::string kUnavailable =
    std::string(quiet_eval::kUnavailableCode) + ": " + std::string(quiet_eval::kUnavailableText);

// A browser window "p1" with its views, on the shell fixture, whose evaluations go through the
// recorder; runs the page calls on its engine and moves the registry's clock whenever the call
// under test sleeps on it.
struct Page {
  ShellFixture t{"wm-frame-p1", "wm-content-p1"};
  std::shared_ptr<EvalRecorder> recorder = std::make_shared<EvalRecorder>(t.f.fake_views);
  api::NativeShell shell;

  Page() {
    shell.set(recorder, t.f.window);
    t.f.host->put_state(shell);
    t.f.set_workspaces({{"a", std::nullopt}}, "a");
    WindowInfo& record = t.f.add("p1", WindowKind::Browser, {0, 0, 800, 600});
    record.workspace_id = "a";
  }

  void answer(const std::string& script, nv::EvalAnswer answer) {
    t.f.fake_views->answer("wm-content-p1", script, std::move(answer));
  }
  // The page answers its n-th evaluation (from 0) with `answers[n]`, the last one from then on.
  void answer_in_turn(std::vector<nv::EvalAnswer> answers) {
    auto seen = std::make_shared<std::atomic<std::size_t>>(0);
    recorder->answer_with([answers = std::move(answers), seen](const EvalRecorder::Evaluation&) {
      const std::size_t n = seen->fetch_add(1);
      return std::optional<nv::EvalAnswer>(answers[std::min(n, answers.size() - 1)]);
    });
  }
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const EvalRecorder::Evaluation& e : recorder->evaluations()) {
      EXPECT_EQ(e.gesture, nv::Gesture::Without) << e.script;
      EXPECT_EQ(e.label, "wm-content-p1");
      out.push_back(e.script);
    }
    return out;
  }

  // Runs the task to its end, moving the clock by `step` each time it sleeps on it.
  std::string drive(orvex_engine::Task<Result<Value>> task, std::chrono::milliseconds step) {
    std::optional<Result<Value>> got = run_on_clock(t.engine, *t.f.clock, std::move(task), step);
    return got ? text_of(*got) : "the call neither ended nor slept";
  }
};

TEST(AgentPageScripts, TheHostsScriptsCallThePageObjectWithTheirArgumentAsJson) {
  const Value target(orvex_json::Object{{"role", Value("button")}, {"name", Value("Sa\"ve")}});
  EXPECT_EQ(ap::snapshot_script(200), "return window.__wmAgent ? window.__wmAgent.snapshot({ max: 200 }) : null");
  EXPECT_EQ(ap::locate_script(target),
            R"(return window.__wmAgent ? window.__wmAgent.resolve({"role":"button","name":"Sa\"ve"}) : null)");
  EXPECT_EQ(ap::wait_script(Value(orvex_json::Object{{"gone", Value(".spinner")}})),
            R"(return window.__wmAgent ? window.__wmAgent.present({"gone":".spinner"}) : false)");
  EXPECT_EQ(ap::check_script(target),
            R"(return window.__wmAgent ? window.__wmAgent.check({"role":"button","name":"Sa\"ve"}) : null)");
  EXPECT_EQ(ap::highlight_script("e1\"); alert(1); (\""),
            R"(return window.__wmAgent ? window.__wmAgent.highlightRef("e1\"); alert(1); (\"") : null)")
      << "the reference stays one JSON string, whatever it holds";
}

TEST(AgentPageCalls, SnapshotsAndLookupsAnswerThePageOrTheirExactErrors) {
  const Value button(orvex_json::Object{{"role", Value("button")}});
  const std::string snapshot = ap::snapshot_script(200);
  const std::string locate = ap::locate_script(button);
  struct Case {
    const char* name;
    std::function<orvex_engine::Task<Result<Value>>(orvex_host::host::Host&)> call;
    std::string script;
    nv::EvalAnswer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a snapshot", [](auto& h) { return ap::browser_snapshot(h, "p1", std::nullopt); }, snapshot,
       page_says(R"({"url":"http://a/","elements":[]})"), R"({"url":"http://a/","elements":[]})"},
      {"a snapshot with max", [](auto& h) { return ap::browser_snapshot(h, "p1", 5); }, ap::snapshot_script(5),
       page_says(R"({"url":"http://a/","elements":[]})"), R"({"url":"http://a/","elements":[]})"},
      {"a snapshot before the page object", [](auto& h) { return ap::browser_snapshot(h, "p1", std::nullopt); },
       snapshot, page_says("null"), "agent_not_ready: the page's __wmAgent is not present yet (still loading?)"},
      {"a snapshot where no quiet evaluation answers",
       [](auto& h) { return ap::browser_snapshot(h, "p1", std::nullopt); }, snapshot, std::nullopt, kUnavailable},
      {"a snapshot whose script threw", [](auto& h) { return ap::browser_snapshot(h, "p1", std::nullopt); }, snapshot,
       page_throws(), "script_error: TypeError: boom"},
      {"a match", [&](auto& h) { return ap::browser_locate(h, "p1", button); }, locate,
       page_says(R"({"ref":"r1","role":"button"})"), R"({"ref":"r1","role":"button"})"},
      {"no match", [&](auto& h) { return ap::browser_locate(h, "p1", button); }, locate, page_says("null"),
       "target_not_found: no element matched the target"},
      {"a terminal has no page", [&](auto& h) { return ap::browser_locate(h, "t1", button); }, locate,
       page_says("null"), "invalid_args: window t1 has no content webview"},
      {"an unknown window", [](auto& h) { return ap::browser_snapshot(h, "p9", std::nullopt); }, snapshot,
       page_says("null"), "not_found: no window p9"},
  };
  for (const Case& c : cases) {
    Page p;
    p.t.f.add("t1", WindowKind::Terminal, {0, 0, 400, 300});
    p.answer(c.script, c.answer);
    EXPECT_EQ(text_of(orvex_engine::block_on(p.t.engine, c.call(*p.t.f.host))), c.expected) << c.name;
    for (const std::string& call : p.t.native_calls("evaluate")) {
      EXPECT_EQ(call, "evaluate_without_gesture wm-content-p1") << c.name << ": never with a gesture";
    }
  }
}

TEST(AgentPageCalls, ANavigationWaitEndsOnTheFirstAddressThatDiffersFromTheStart) {
  const std::string href(ap::kHrefScript);
  struct Case {
    const char* name;
    Value condition;
    std::vector<nv::EvalAnswer> reads;  // the address reads' answers in order; the last one stays
    std::string expected;
    std::size_t reads_made;
  };
  const Value no_navigation(orvex_json::Object{{"navigation", Value(false)}});
  const std::vector<Case> cases = {
      {"an address that changes on the third read, \"navigation\" false waiting all the same", no_navigation,
       {page_says(R"("http://a/")"), page_says(R"("http://a/")"), page_says(R"("http://a/#/next")")},
       R"({"matched":true,"url":"http://a/#/next"})", 3},
      {"a first read that fails matches at the first that succeeds", no_navigation,
       {page_throws(), std::nullopt, page_says(R"("http://a/")")}, R"({"matched":true,"url":"http://a/"})", 3},
      {"an address that never changes, read every 100 ms for one second", no_navigation,
       {page_says(R"("http://a/")")}, "timeout: waitFor(navigation) timed out", 12},
      {"answers that are no address are no navigation", no_navigation, {page_says(R"("http://a/")"), page_says("7")},
       "timeout: waitFor(navigation) timed out", 12},
  };
  for (const Case& c : cases) {
    Page p;
    p.answer_in_turn(c.reads);
    Value condition = c.condition;
    EXPECT_EQ(p.drive(ap::browser_wait_for(*p.t.f.host, "p1", std::move(condition), 1000),
                      std::chrono::milliseconds(100)),
              c.expected)
        << c.name;
    EXPECT_EQ(p.scripts(), std::vector<std::string>(c.reads_made, href)) << c.name;
  }
}

TEST(AgentPageCalls, AConditionWaitPollsThePageUntilItHoldsOrTimeIsUp) {
  const Value spinner_gone(orvex_json::Object{{"gone", Value(".spinner")}});
  const std::string wait = ap::wait_script(spinner_gone);
  struct Case {
    const char* name;
    std::vector<nv::EvalAnswer> polls;
    std::string expected;
    std::size_t polls_made;
  };
  const std::vector<Case> cases = {
      {"true on the third poll", {page_says("false"), page_throws(), page_says("true")}, R"({"matched":true})", 3},
      {"true at once", {page_says("true")}, R"({"matched":true})", 1},
      // Polls at 0, 100, ..., 500 ms: the one at the deadline is the last.
      {"never true", {page_says("false")}, "timeout: waitFor timed out", 6},
      {"answers other than true", {page_says("1"), std::nullopt, page_says(R"("true")")}, "timeout: waitFor timed out",
       6},
  };
  for (const Case& c : cases) {
    Page p;
    p.answer_in_turn(c.polls);
    EXPECT_EQ(p.drive(ap::browser_wait_for(*p.t.f.host, "p1", spinner_gone, 500), std::chrono::milliseconds(100)),
              c.expected)
        << c.name;
    EXPECT_EQ(p.scripts(), std::vector<std::string>(c.polls_made, wait)) << c.name;
  }
}

nv::EvalAnswer check_ok(std::string_view bounds) {
  return page_says(R"({"ok":true,"ref":"r1","role":"button","name":"Go","bounds":)" + std::string(bounds) +
                   R"(,"point":{"x":5,"y":6}})");
}

TEST(AgentPageCalls, ATargetIsActionableOnlyOnceItStandsStill) {
  const Value go(orvex_json::Object{{"text", Value("Go")}});
  const std::string a = R"({"x":0,"y":100,"w":50,"h":20})";
  const std::string b = R"({"x":0,"y":40,"w":50,"h":20})";
  const std::string b_reordered = R"({"y":40,"x":0,"h":20,"w":50})";
  struct Case {
    const char* name;
    std::vector<nv::EvalAnswer> polls;
    std::string expected;
    std::size_t polls_made;
  };
  const std::string not_actionable = "not_actionable: target not actionable: ";
  const std::vector<Case> cases = {
      {"an element sliding into place: the first poll equal to the one before",
       {check_ok(a), check_ok(b), check_ok(b_reordered)},
       R"({"ok":true,"ref":"r1","role":"button","name":"Go","bounds":{"y":40,"x":0,"h":20,"w":50},)"
       R"("point":{"x":5,"y":6}})",
       3},
      {"a still element after a poll without bounds", {check_ok(a), page_says(R"({"ok":true})"), check_ok(a), check_ok(a)},
       R"({"ok":true,"ref":"r1","role":"button","name":"Go","bounds":{"x":0,"y":100,"w":50,"h":20},)"
       R"("point":{"x":5,"y":6}})",
       4},
      // Polls at 0, 60, ..., 480 ms, and the one at 540 ms past the deadline.
      {"an element covered by another", {page_says(R"({"ok":false,"reason":"occluded","bounds":{}})")},
       not_actionable + "occluded", 10},
      {"a reason that is no text", {page_says(R"({"ok":false,"reason":3})")}, not_actionable + "not_actionable", 10},
      {"a page object that never comes", {page_says("null")}, not_actionable + "agent_not_ready", 10},
      {"an evaluation that failed, then no page object", {page_throws(), page_says("null")},
       not_actionable + "loading", 10},
      {"no quiet evaluation at all", {std::nullopt}, not_actionable + "loading", 10},
      {"a target that matches nothing", {page_says(R"({"ok":false,"reason":"not_found"})")},
       not_actionable + "not_found", 10},
      {"an element that moves at every poll", {check_ok(a), check_ok(b), check_ok(a), check_ok(b), check_ok(a),
       check_ok(b), check_ok(a), check_ok(b), check_ok(a), check_ok(b)}, not_actionable + "not_found", 10},
  };
  for (const Case& c : cases) {
    Page p;
    p.answer_in_turn(c.polls);
    EXPECT_EQ(p.drive(ap::browser_await_actionable(*p.t.f.host, "p1", go, 500), std::chrono::milliseconds(60)),
              c.expected)
        << c.name;
    EXPECT_EQ(p.scripts(), std::vector<std::string>(c.polls_made, ap::check_script(go))) << c.name;
  }
}

TEST(AgentPageCalls, TheWindowsErrorEndsAPollAtOnce) {
  Page p;
  p.t.f.add("t1", WindowKind::Terminal, {0, 0, 400, 300});
  const Value go(orvex_json::Object{{"text", Value("Go")}});
  EXPECT_EQ(p.drive(ap::browser_await_actionable(*p.t.f.host, "t1", go, 5000), std::chrono::milliseconds(60)),
            "invalid_args: window t1 has no content webview");
  EXPECT_EQ(p.drive(ap::browser_wait_for(*p.t.f.host, "p9", go, 5000), std::chrono::milliseconds(100)),
            "not_found: no window p9");
  EXPECT_TRUE(p.scripts().empty());
}

TEST(AgentPageCalls, AHighlightIgnoresEveryFailure) {
  Page p;
  p.answer_in_turn({page_throws()});
  orvex_engine::block_on(p.t.engine, ap::browser_highlight(*p.t.f.host, "p1", "e2"));
  orvex_engine::block_on(p.t.engine, ap::browser_highlight(*p.t.f.host, "p9", "e2"));
  EXPECT_EQ(p.scripts(), (std::vector<std::string>{ap::highlight_script("e2")}));
}

TEST(AgentPageCalls, AClickPointIsReadFromTheAnswersPoint) {
  struct Case {
    std::string answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"point":{"x":12.5,"y":7}})", "12.5,7.0"},
      {R"({"ok":true})", "internal: resolve returned no click point"},
      {R"({"point":{"x":1}})", "internal: resolve point missing x/y"},
      {R"({"point":{"x":"1","y":2}})", "internal: resolve point missing x/y"},
      {R"({"point":null})", "internal: resolve point missing x/y"},
      {"null", "internal: resolve returned no click point"},
  };
  for (const Case& c : cases) {
    const std::expected<ap::ClickPoint, ApiError> got = ap::click_point(*orvex_json::read(c.answer));
    const std::string text = got ? fmt_point(*got) : got.error().code + ": " + got.error().message;
    EXPECT_EQ(text, c.expected) << c.answer;
  }
}

TEST(AgentPageScript, EveryContentPageCarriesItOnce) {
  const orvex_settings::settings::Settings settings;
  for (WindowKind kind : {WindowKind::Browser, WindowKind::Pdf, WindowKind::App}) {
    WindowInfo record;
    record.id = "p1";
    record.kind = kind;
    const std::vector<std::string> scripts =
        windows::page_scripts::for_record(kind, windows::page_scripts::ScriptContext{record, settings});
    EXPECT_EQ(std::count(scripts.begin(), scripts.end(), std::string(ap::page_script())), 1)
        << orvex_desktop_model::debug_name(kind);
  }
  EXPECT_TRUE(ap::page_script().find("window.__wmAgent = {") != std::string_view::npos);
}

TEST(AgentPageScript, IsThePageScriptFileAsWritten) {
  std::ifstream file(std::string(ORVEX_SOURCE_DIR) + "/desktop/windows/page_scripts/agent.js", std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(ap::page_script(), written);
}

}  // namespace
}  // namespace orvex_windows::testing
