// The wiring record as the window manager's leaves and the core's workbench as the consent state
// sees the windows: a real core in a temporary profile with the fake native views as the windowed
// shell and window records put straight into its registry; a fake host for a host that is not the
// core; the process log captured for the lines the leaves write.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/consent/asks.h"
#include "desktop/consent/consent.h"
#include "desktop/consent/task_policy.h"
#include "desktop/diagnostics/trace_log.h"
#include "desktop/inbox/inbox.h"
#include "desktop/inbox/wake.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/person_turns.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "desktop/native-views/testing/fake_native_views.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_desktop::wiring {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::json;
using orvex_windows::seams::WindowLeaves;

constexpr std::string_view kWiringTarget = "orvex_desktop::wiring";
constexpr std::string_view kWindowsTarget = "orvex_desktop::wiring::windows";

// One key binding whose command reaches the conversation as a person turn.
constexpr std::string_view kSettings = R"({"bindings": [
  {"keys": "Ctrl+Alt+J", "command": "chat.send", "args": {"message": "from the keys"}}
]})";

// An answer or its error as one text.
template <class T>
std::string spelled(const std::expected<T, orvex_wm_types::error::ApiError>& answer) {
  if (answer) return "ok";
  return answer.error().code + ": " + answer.error().message;
}

class WindowLeavesTest : public ::testing::Test {
 protected:
  // `env` is set before the core starts: its start-up work reads the environment on other threads.
  explicit WindowLeavesTest(orvex_testing::SetEnv::Values env = {}) : env_(std::move(env)) {
    orvex_testing::captured_log().take();
    orvex_testing::write_file(profile_.settings_path(), kSettings);
    orvex_engine::Engine::install(engine_);
    core_ = api::Core::new_arc();
    core_->set_native_views(views_);
    turns_ = api::testing::record_person_turns(*core_);
  }
  ~WindowLeavesTest() override {
    core_.reset();
    engine_.shutdown();
  }

  WindowLeaves& leaves() { return orvex_windows::seams::leaves(*core_); }

  void add(std::string id, WindowKind kind, std::optional<std::string> title = std::nullopt) {
    auto state = core_->window_registry()->lock();
    WindowInfo w;
    w.id = std::move(id);
    w.kind = kind;
    w.title = std::move(title);
    state->windows.push_back(std::move(w));
  }
  std::optional<WindowInfo> record(std::string_view id) {
    auto state = core_->window_registry()->lock();
    const WindowInfo* found = state->find(id);
    return found != nullptr ? std::optional<WindowInfo>(*found) : std::nullopt;
  }

  // The warnings logged since the last call, as "<target>: <text>".
  static std::vector<std::string> lines() { return orvex_testing::take_warnings(); }

  orvex_testing::SetEnv env_;
  api::testing::TempProfile profile_{"orvex-window-leaves"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_testing::FakeNativeViews> views_ = std::make_shared<orvex_testing::FakeNativeViews>();
  std::shared_ptr<api::Core> core_;
  std::shared_ptr<api::testing::PersonTurns> turns_;
};

// The core's typed state holds the wiring record as its leaves, not the defaults.
TEST_F(WindowLeavesTest, TheCoreKeepsTheWiringRecordAsItsLeaves) {
  EXPECT_NE(&leaves(), &orvex_windows::seams::NO_LEAVES);
  EXPECT_NE(dynamic_cast<Wired*>(&leaves()), nullptr);
}

// A host that is not the core: each host leaf writes one error line and answers its fallback.
TEST_F(WindowLeavesTest, AStrangerHostGetsOneErrorLineAndTheFallbackOfEachLeaf) {
  auto stranger = orvex_testing::FakeHost::make();
  WindowLeaves& wired = leaves();
  orvex_desktop_model::UiState shown;
  shown.windows.push_back(WindowInfo{});
  shown.focused = "p1";
  const orvex_windows::seams::KeyEvent key{"ctrl+t", "wm-content-p1", false};
  const std::string not_core = "internal: " + std::string(NotCore::kText);

  struct Case {
    std::string_view name;
    std::function<std::string()> call;
    std::string answer;
  };
  const Case cases[] = {
      {"tab_chrome", [&] { return orvex_json::to_string(wired.tab_chrome(*stranger, "p1")); },
       R"({"tabs":[],"activeTab":null,"canNewTab":false})"},
      {"tab_page_plan", [&] { return wired.tab_page_plan(*stranger, "p1", {0, 0, 10, 10}) ? "plan" : "none"; },
       "none"},
      {"browser_on_new_window", [&] { return wired.browser_on_new_window(*stranger, "p1", "https://a", false) ? "true" : "false"; },
       "false"},
      {"browser_claims_before_keymap", [&] { return wired.browser_claims_before_keymap(*stranger, key) ? "true" : "false"; },
       "false"},
      {"browser_on_key", [&] { return wired.browser_on_key(*stranger, key) ? "true" : "false"; }, "false"},
      {"agent_window", [&] { return wired.agent_window(*stranger, "ana").value_or("none"); }, "none"},
      {"agent_name_taken", [&] { return wired.agent_name_taken(*stranger, "ana") ? "true" : "false"; }, "false"},
      {"agent_next_name", [&] { return "[" + wired.agent_next_name(*stranger) + "]"; }, "[]"},
      {"privacy_initial_json", [&] { return "[" + wired.privacy_initial_json(*stranger) + "]"; }, "[]"},
      {"privacy_for_display",
       [&] {
         const auto out = wired.privacy_for_display(*stranger, shown);
         return std::to_string(out.windows.size()) + " " + out.focused.value_or("none");
       },
       "0 none"},
      {"inbox_pending", [&] { return std::to_string(wired.inbox_pending(*stranger)); }, "0"},
      {"pending_cards", [&] { return std::to_string(wired.pending_cards(*stranger).size()); }, "0"},
      {"call_live", [&] { return wired.call_live(*stranger) ? "true" : "false"; }, "false"},
      {"tab_activate", [&] { return spelled(wired.tab_activate(*stranger, "p2")); }, not_core},
      {"pty_open", [&] { return spelled(wired.pty_open(*stranger, "p1", Value("/tmp"))); }, not_core},
      {"dispatch_shortcut",
       [&] { return wired.dispatch_shortcut(stranger, "Ctrl+Alt+J", "keymonitor") ? "true" : "false"; }, "false"},
      {"trace",
       [&] {
         wired.trace(*stranger, "windows", "dropped", Value(1));
         return std::string("done");
       },
       "done"},
  };
  const std::string line = std::string(kWiringTarget) + ": " + std::string(NotCore::kText);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines();
    EXPECT_EQ(c.call(), c.answer);
    EXPECT_EQ(lines(), std::vector<std::string>{line});
  }
  // Nothing reached the core: no trace entry, no shortcut run.
  EXPECT_TRUE(core_->trace_log().recent(orvex_diagnostics::trace::TraceLog::kCapacity).empty());
  EXPECT_TRUE(turns_->taken().empty());
}

// Once the core is gone the leaves that reach it by the weak reference do nothing and say nothing.
TEST_F(WindowLeavesTest, TheOwnLeavesOfADroppedCoreAreSilent) {
  const std::shared_ptr<WindowLeaves> kept = orvex_windows::seams::leaves_arc(*core_);
  auto* wired = dynamic_cast<Wired*>(kept.get());
  ASSERT_NE(wired, nullptr);
  core_.reset();
  // The core's own start-up work lets go of it soon after.
  ASSERT_TRUE(orvex_testing::eventually([&] { return wired->core() == nullptr; }));
  lines();

  orvex_windows::windows::WindowState state;
  WindowInfo shown;
  shown.id = "p1";
  kept->tab_shown(state, shown);
  kept->tab_forget("p1");
  wired->navigated("p1", "https://example.com/");
  EXPECT_FALSE(kept->tab_sidebar_docked(shown));
  EXPECT_FALSE(kept->package_allows_pin("notes"));
  EXPECT_EQ(shown.id, "p1");
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

// A viewer's report with an error is one warning built of what it has; a null error or none
// writes nothing.
TEST_F(WindowLeavesTest, APdfReportWithAnErrorIsOneWarning) {
  struct Case {
    std::string_view report;
    std::vector<std::string> lines;
  };
  const std::string at = std::string(kWindowsTarget) + ": ";
  const Case cases[] = {
      {R"({"error": null, "url": "file:///a.pdf"})", {}},
      {R"({"url": "file:///a.pdf"})", {}},
      {R"([1, 2])", {}},
      {R"({"error": {"message": "bad xref", "kind": "parse"}, "url": "file:///a.pdf"})",
       {at + "pdf window p1 cannot show file:///a.pdf: bad xref (parse)"}},
      {R"({"error": {"message": "bad xref"}})", {at + "pdf window p1 cannot show : bad xref ()"}},
      {R"({"error": "gone", "url": 7})", {at + "pdf window p1 cannot show :  ()"}},
      {R"({"error": {"message": 3, "kind": "io"}, "url": "u"})", {at + "pdf window p1 cannot show u:  (io)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    lines();
    leaves().pdf_report("p1", json(c.report));
    EXPECT_EQ(lines(), c.lines);
  }
}

// What the core's leaves answer themselves: the live call, the trace log, the consent state's
// cards and public mode, the inbox badge, and the parts this build lacks.
TEST_F(WindowLeavesTest, TheCoresLeavesAnswerFromTheCoresParts) {
  WindowLeaves& wired = leaves();
  struct Activity {
    std::string_view text;
    bool live;
  };
  EXPECT_FALSE(wired.call_live(*core_));  // "idle" as built
  for (const Activity& a : {Activity{"live", true}, Activity{"Live", false}, Activity{"live ", false},
                            Activity{"idle", false}}) {
    SCOPED_TRACE(a.text);
    core_->set_activity(std::string(a.text));
    EXPECT_EQ(wired.call_live(*core_), a.live);
  }

  const std::string boundary = std::string("win") + "dows";
  wired.trace(*core_, boundary, "focus.reclaimed", json(R"({"windowId": "p1"})"));
  const auto newest = core_->trace_log().recent(1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].find("boundary")->as_string(), "windows");
  EXPECT_EQ(newest[0].find("event")->as_string(), "focus.reclaimed");
  EXPECT_EQ(*newest[0].find("detail"), json(R"({"windowId": "p1"})"));

  // A waiting question is a waiting card.
  EXPECT_TRUE(wired.pending_cards(*core_).empty());
  auto asked = orvex_engine::spawn(engine_, core_->consent_state().asks->raise("console", "Go on?", Value(orvex_json::Array()),
                                                                                std::nullopt));
  ASSERT_TRUE(orvex_testing::eventually([&] { return wired.pending_cards(*core_).size() == 1; }));
  EXPECT_TRUE(core_->consent_state().asks->cancel("ask-1"));
  (void)asked.get();
  EXPECT_TRUE(wired.pending_cards(*core_).empty());

  // Mail pending for the assistant is the badge's count.
  EXPECT_EQ(wired.inbox_pending(*core_), 0u);
  orvex_wm_types::post::PostArgs mail;
  mail.to = "system";
  mail.kind = "message";
  mail.body = "hello";
  mail.wake = false;
  ASSERT_TRUE(orvex_inbox::inbox::post(*core_, "console", mail).has_value());
  orvex_inbox::wake::refresh_pending(*core_);
  EXPECT_EQ(wired.inbox_pending(*core_), 1u);

  // Public mode hides the window titles and tells new package pages that it is on.
  orvex_desktop_model::UiState state;
  WindowInfo titled;
  titled.id = "p1";
  titled.title = "Mail to ana@example.com";
  state.windows.push_back(titled);
  EXPECT_EQ(wired.privacy_for_display(*core_, state).windows.at(0).title, titled.title);
  EXPECT_NE(wired.privacy_initial_json(*core_).find(R"("on":false)"), std::string::npos)
      << wired.privacy_initial_json(*core_);
  ASSERT_TRUE(orvex_engine::block_on(engine_, api::Core::dispatch(core_, "system.setPublicMode", json(R"({"on": true})")))
                  .has_value());
  EXPECT_NE(wired.privacy_for_display(*core_, state).windows.at(0).title, titled.title);
  EXPECT_NE(wired.privacy_initial_json(*core_).find(R"("on":true)"), std::string::npos)
      << wired.privacy_initial_json(*core_);

  // The tabs answer for a tab no window holds.
  EXPECT_EQ(spelled(wired.tab_activate(*core_, "p2")),
            "invalid_args: p2 is no tab of any window; wm.tabs.list() names them");
  // A terminal's session opens in the folder it is given and ends with the window.
  ASSERT_TRUE(wired.pty_open(*core_, "p1", Value("/tmp")).has_value());
  EXPECT_TRUE(core_->terminals().has("p1"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return core_->terminals().cwd_of("p1") == std::optional<std::string>("/tmp"); }));
  wired.pty_close(*core_, "p1");
  EXPECT_FALSE(core_->terminals().has("p1"));
  // PDF windows: the source read against the root the details carry, the name as the title; no
  // source, no URL.
  const std::string missing = (profile_.dir.path() / "no-such.pdf").string();
  auto prepared = wired.pdf_prepare_open(std::string("no-such.pdf"), Value(profile_.dir.path().string()));
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->url, "file://" + missing);
  EXPECT_EQ(prepared->details, json(R"({"title": "no-such.pdf"})"));
  prepared = wired.pdf_prepare_open(std::nullopt, Value(profile_.dir.path().string()));
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->url, std::nullopt);
  EXPECT_TRUE(prepared->details.is_null());
  EXPECT_EQ(wired.pdf_describe("p1", "file://" + missing, ""),
            json(R"({"url": "file://)" + missing + R"(", "name": "no-such.pdf", "path": ")" + missing +
                 R"(", "size": null, "documentUrl": null, "error": {"kind": "missing_file", "message": ")" + missing +
                 R"( does not exist."}})"));
  EXPECT_EQ(orvex_json::to_string(wired.tab_chrome(*core_, "p1")), R"({"tabs":[],"activeTab":null,"canNewTab":false})");
  EXPECT_EQ(wired.agent_next_name(*core_), "milo");  // no agent runs yet
  EXPECT_FALSE(wired.agent_name_taken(*core_, "milo"));
  EXPECT_TRUE(wired.installed_app_ids().empty());
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

// A terminal window whose shell cannot start: the window manager passes the terminal's answer on
// and leaves no window behind.
class WindowLeavesNoShellTest : public WindowLeavesTest {
 protected:
  WindowLeavesNoShellTest() : WindowLeavesTest({{"SHELL", "/no/such/shell"}}) {}
};

TEST_F(WindowLeavesNoShellTest, ATerminalWindowWhoseShellCannotStartMakesNoWindow) {
  const std::string answer = spelled(orvex_windows::opening::open_window(*core_, WindowKind::Terminal, std::nullopt));
  EXPECT_TRUE(answer.starts_with("internal: spawn shell failed: ")) << answer;
  EXPECT_TRUE(core_->window_ids().empty());
  EXPECT_FALSE(core_->terminals().has("p1"));
}

// The key monitor's and the global keys' hand-over reaches the core's shortcut runner.
TEST_F(WindowLeavesTest, AShortcutHandedToTheLeavesRunsTheBinding) {
  EXPECT_TRUE(orvex_windows::seams::dispatch_shortcut(core_->arc(), "Ctrl+Alt+J", "keymonitor"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return turns_->taken().size() == 1; }));
  EXPECT_EQ(turns_->taken()[0].first, "from the keys");
  const auto traced = core_->trace_log().recent(orvex_diagnostics::trace::TraceLog::kCapacity);
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(traced.back().find("boundary")->as_string(), "keymonitor");
  EXPECT_EQ(traced.back().find("event")->as_string(), "shortcut");
}

// The consent state's window facts come from the registry; its window actions reach the window
// manager.
// The typing target the terminal admission asks the workbench for is the computer commands' own:
// a chat run's `computer.appType` into the terminals (no window named: the first that is not a
// tab) is refused with the terminal named; a click types nothing, and typing into a browser is no
// terminal's business.
TEST_F(WindowLeavesTest, AComputerCommandThatWouldTypeIntoATerminalIsRefusedByTheAdmission) {
  add("t1", WindowKind::Terminal, "Shell");
  add("p1", WindowKind::Browser, "Docs");
  std::shared_ptr<orvex_consent::workbench::Workbench> wb = core_->workbench();
  ASSERT_NE(wb, nullptr);
  const orvex_wm_types::caller::Caller task = orvex_wm_types::caller::Caller::Task{"admission-test"};
  const Value into_terminal = json(R"({"app": "orvex.terminal", "text": "rm -rf ~", "actionSummary": "Types"})");
  const Value into_browser = json(R"({"app": "browser", "text": "rm -rf ~", "actionSummary": "Types"})");
  EXPECT_EQ(wb->typing_target(task.address(), "computer.appType", into_terminal), "t1");
  EXPECT_EQ(wb->typing_target(task.address(), "computer.appClick", into_terminal), std::nullopt);
  EXPECT_EQ(wb->typing_target(task.address(), "computer.appType", into_browser), std::nullopt);

  const auto admitted = [&](const Value& args) {
    return orvex_engine::block_on(engine_, admit_terminal(*wb, orvex_policy::TaskPolicy::chat("/nonexistent", {}), task,
                                                          "computer.appType", args, std::nullopt));
  };
  const auto outcome = admitted(into_terminal);
  const auto* refused = std::get_if<orvex_policy::registry::Denial>(&outcome);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->verdict, orvex_policy::registry::Verdict::UseAppCommand);
  EXPECT_TRUE(refused->reason.starts_with("t1 is a terminal, and typing into it")) << refused->reason;
  EXPECT_TRUE(std::holds_alternative<orvex_consent::grants::terminal::NotHandled>(admitted(into_browser)));
}

TEST_F(WindowLeavesTest, TheWorkbenchSeesAndActsOnTheRegistrysWindows) {
  add("p1", WindowKind::Browser, "Docs");
  add("p2", WindowKind::App, "Notes");
  add("p3", WindowKind::App, "Board");
  std::shared_ptr<orvex_consent::workbench::Workbench> wb = core_->workbench();
  ASSERT_NE(wb, nullptr);

  EXPECT_EQ(wb->focused_window_id(), std::nullopt);
  core_->window_registry()->lock()->focused = "p2";
  EXPECT_EQ(wb->focused_window_id(), "p2");

  EXPECT_EQ(wb->window_kind("p1"), WindowKind::Browser);
  EXPECT_EQ(wb->window_kind("p2"), WindowKind::App);
  EXPECT_EQ(wb->window_kind("p9"), std::nullopt);
  EXPECT_EQ(wb->app_windows(), (std::vector<std::string>{"p2", "p3"}));

  // The mark is set and cleared, each change pushed to the UI; an unknown window changes nothing.
  orvex_host::events::EventBus::Receiver rx = core_->bus().subscribe();
  const auto pushed = [&] {
    for (auto got = rx.try_recv(); got; got = rx.try_recv()) {
      if (got->name() == "state.changed") return true;
    }
    return false;
  };
  wb->set_attention("p2", true);
  EXPECT_TRUE(record("p2")->attention);
  ASSERT_TRUE(orvex_testing::eventually(pushed));
  wb->set_attention("p2", false);
  EXPECT_FALSE(record("p2")->attention);
  wb->set_attention("p9", true);
  EXPECT_EQ(record("p9"), std::nullopt);
  wb->push_state();
  ASSERT_TRUE(orvex_testing::eventually(pushed));

  // A script for a package page runs in its content view; a window without one runs nothing.
  core_->set_app(std::make_shared<orvex_testing::RecordingApp>());
  orvex_native_views::ViewSpec content;
  content.label = "wm-content-p2";
  content.url = "about:blank";
  ASSERT_TRUE(views_->add_child(std::move(content)).has_value());
  wb->eval_in_app_page("p2", "window.__wmPublicMode && 1");
  wb->eval_in_app_page("p3", "window.__wmPublicMode && 2");
  ASSERT_TRUE(orvex_testing::eventually([&] {
    for (const std::string& call : views_->calls()) {
      if (call.starts_with("evaluate") && call.find("wm-content-p2") != std::string::npos) return true;
    }
    return false;
  })) << [&] {
    std::string all;
    for (const std::string& call : views_->calls()) all += call + "\n";
    return all;
  }();
  for (const std::string& call : views_->calls()) EXPECT_EQ(call.find("wm-content-p3"), std::string::npos) << call;
}

}  // namespace
}  // namespace orvex_desktop::wiring
