#include "desktop/shell/ipc/guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/shell/ipc/commands.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/wm-types/ipc_access.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"

namespace orvex_desktop::ipc_guard {
namespace {

using orvex_native_views::Invocation;
using Reply = std::expected<std::string, std::string>;

constexpr std::string_view kTarget = "orvex_desktop::ipc_guard";

// What one invocation came to: whether the guard handled it, every answer it gave, and whether
// the transport could still answer it itself.
struct Outcome {
  bool handled = false;
  std::vector<Reply> answers;
  bool answer_left = false;
};

// The answers of an invocation, kept across threads (bodies may answer later).
struct Answers {
  std::mutex mu;
  std::vector<Reply> got;
  Answer sink() {
    return [this](Reply r) {
      std::lock_guard lock(mu);
      got.push_back(std::move(r));
    };
  }
  std::vector<Reply> taken() {
    std::lock_guard lock(mu);
    return got;
  }
};

Outcome invoke(Guard& guard, std::string command, std::string label, std::string args = "{}") {
  Answers answers;
  Invocation invocation{std::move(command), std::move(label), std::move(args), answers.sink()};
  Outcome out;
  out.handled = guard.handle(invocation);
  out.answer_left = static_cast<bool>(invocation.answer);
  out.answers = answers.taken();
  return out;
}

std::string refusal(std::string_view command, std::string_view label, std::string_view pages) {
  return "\"" + std::string(command) + "\" may not be invoked from webview \"" + std::string(label) +
         "\": only " + std::string(pages) + " may";
}

constexpr std::string_view kCodePages = "the console and the host UI";
constexpr std::string_view kOwnPages = "Orvex's own pages";
constexpr std::string_view kWindowPages = "Orvex's own pages and window content pages";

std::vector<orvex_testing::CapturedLine> warnings_of_guard() {
  std::vector<orvex_testing::CapturedLine> out;
  for (auto& line : orvex_testing::captured_log().take()) {
    if (line.level == orvex_log::Level::warn && line.target == kTarget) out.push_back(std::move(line));
  }
  return out;
}

class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override { orvex_testing::captured_log().take(); }

  orvex_diagnostics::trace::TraceLog trace;
};

// ---- which view may invoke what -------------------------------------------------------------

struct AccessCase {
  std::string command;
  std::string label;
  // The one answer; none: not handled.
  std::optional<Reply> answer;
};

TEST_F(GuardTest, AdmitsByLabelAndAnswersRefusalsAsForbidden) {
  const std::vector<AccessCase> cases = {
      {"run_code", "wm-palette", std::unexpected("forbidden: " + refusal("run_code", "wm-palette", kCodePages))},
      {"run_code", "wm-console", std::unexpected(std::string("unavailable: code runs"))},
      {"cancel_code", "wm-frame-3", std::unexpected("forbidden: " + refusal("cancel_code", "wm-frame-3", kCodePages))},
      {"wm_call", "wm-content-7", std::unexpected(std::string("unavailable: page calls"))},
      {"ui_ready", "wm-content-7", std::unexpected("forbidden: " + refusal("ui_ready", "wm-content-7", kOwnPages))},
      // Bare prefixes name no page.
      {"wm_call", "wm-frame-", std::unexpected("forbidden: " + refusal("wm_call", "wm-frame-", kWindowPages))},
      {"wm_call", "wm-content-", std::unexpected("forbidden: " + refusal("wm_call", "wm-content-", kWindowPages))},
      {"ui_ready", "wm-frame-", std::unexpected("forbidden: " + refusal("ui_ready", "wm-frame-", kOwnPages))},
      {"run_code", "wm-content-", std::unexpected("forbidden: " + refusal("run_code", "wm-content-", kCodePages))},
      // A one-character window id is a window.
      {"tab_new", "wm-frame-3", std::unexpected(std::string("unavailable: tabs"))},
      {"tab_new", "wm-content-3", std::unexpected(std::string("unavailable: tabs"))},
      {"toggle_sidebar", "wm-frame-3", std::unexpected(std::string("unavailable: window registry"))},
      {"toggle_sidebar", "wm-content-3",
       std::unexpected("forbidden: " + refusal("toggle_sidebar", "wm-content-3", kOwnPages))},
      {"wm_call", "browser-1", std::unexpected("forbidden: " + refusal("wm_call", "browser-1", kWindowPages))},
      // Unknown names: refused where only known window commands may come from, else not handled.
      {"no_such_command", "wm-content-7",
       std::unexpected("forbidden: " + refusal("no_such_command", "wm-content-7", kOwnPages))},
      {"no_such_command", "host-ui", std::nullopt},
      {"no_such_command", "wm-frame-12", std::nullopt},
      // Names match exactly.
      {"WM_CALL", "host-ui", std::nullopt},
      {"wm_call ", "host-ui", std::nullopt},
  };
  Guard guard(trace, Hooks{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.label);
    const Outcome out = invoke(guard, c.command, c.label);
    const auto warnings = warnings_of_guard();
    if (!c.answer) {
      EXPECT_FALSE(out.handled);
      EXPECT_TRUE(out.answers.empty());
      EXPECT_TRUE(out.answer_left) << "the transport must still be able to answer";
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    EXPECT_TRUE(out.handled);
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(out.answers[0], *c.answer);
    const bool forbidden = !c.answer->has_value() && c.answer->error().starts_with("forbidden: ");
    if (forbidden) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].text, "invoke refused: " + c.answer->error().substr(std::string("forbidden: ").size()));
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(GuardTest, EveryRowAgreesWithTheAdmissionTableAndNamesItsOwnerWhileUnregistered) {
  Guard guard(trace, Hooks{});
  for (const Command& row : kCommands) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_EQ(orvex_wm_types::ipc_access::group_of(row.name), row.group);
    EXPECT_FALSE(row.owner.empty());
    if (row.handling != Handling::Body) continue;
    const Outcome out = invoke(guard, std::string(row.name), "host-ui");
    EXPECT_TRUE(out.handled);
    ASSERT_EQ(out.answers.size(), 1u);
    EXPECT_EQ(out.answers[0], Reply(std::unexpected("unavailable: " + std::string(row.owner))));
  }
}

// ---- bodies --------------------------------------------------------------------------------

TEST_F(GuardTest, BodyGetsLabelAndArgumentsAndMayAnswerFromAnotherThread) {
  Guard guard(trace, Hooks{});
  std::mutex mu;
  std::string seen_label;
  std::string seen_args;
  std::vector<std::thread> answering;
  ASSERT_TRUE(guard.register_body("wm_call", [&](std::string label, orvex_json::Value args, Answer answer) {
    std::lock_guard lock(mu);
    seen_label = std::move(label);
    seen_args = orvex_json::to_string(args);
    answering.emplace_back([answer = std::move(answer)] { answer(std::string("{\"ok\":true}")); });
  }));

  Answers answers;
  Invocation invocation{"wm_call", "wm-content-7", R"({"cmd":"chat.send","args":{"b":1,"a":2}})", answers.sink()};
  EXPECT_TRUE(guard.handle(invocation));
  {
    std::lock_guard lock(mu);
    for (auto& t : answering) t.join();
  }
  EXPECT_EQ(answers.taken(), std::vector<Reply>{std::string("{\"ok\":true}")});
  EXPECT_EQ(seen_label, "wm-content-7");
  EXPECT_EQ(seen_args, R"({"cmd":"chat.send","args":{"b":1,"a":2}})");
}

TEST_F(GuardTest, RefusesASecondBodyAnUnknownNameAndACommandAnsweredHere) {
  Guard guard(trace, Hooks{});
  auto answering = [](std::string text) {
    return [text](std::string, orvex_json::Value, Answer answer) { answer(text); };
  };
  ASSERT_TRUE(guard.register_body("tab_new", answering("\"first\"")));
  warnings_of_guard();

  struct Case {
    std::string_view command;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tab_new", "the IPC command \"tab_new\" already has a body"},
      {"tab_nwe", "no IPC command \"tab_nwe\""},
      {"ui_ready", "the IPC command \"ui_ready\" is answered by the guard itself"},
      {kOpenUrl, "the IPC command \"plugin:opener|open_url\" is answered by the guard itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command));
    const auto registered = guard.register_body(c.command, answering("\"second\""));
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), c.error);
    const auto warnings = warnings_of_guard();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, "body refused: " + c.error);
  }
  // The first body still answers.
  const Outcome out = invoke(guard, "tab_new", "wm-frame-1");
  EXPECT_EQ(out.answers, std::vector<Reply>{std::string("\"first\"")});
}

// ---- arguments -------------------------------------------------------------------------------

TEST_F(GuardTest, ArgumentsThatAreNoObjectAreAnsweredWithoutRunningTheCommand) {
  struct Case {
    std::string command;
    std::string args;
    std::string error;  // the whole text, or its beginning when it ends in "..."
  };
  const std::vector<Case> cases = {
      {"wm_call", "[1]", "invalid args for wm_call: expected an object of arguments"},
      {"wm_call", "null", "invalid args for wm_call: expected an object of arguments"},
      {"wm_call", "\"{}\"", "invalid args for wm_call: expected an object of arguments"},
      {"wm_call", "", "invalid args for wm_call: ..."},
      {"wm_call", "{\"a\":", "invalid args for wm_call: ..."},
      {"wm_call", "{} {}", "invalid args for wm_call: ..."},
      {"app_shortcut", "{}", "invalid args for app_shortcut: missing argument \"keys\""},
      {"app_shortcut", "{\"keys\":7}", "invalid args for app_shortcut: argument \"keys\" is not text"},
      {"chrome_button", "{\"Action\":\"close\"}", "invalid args for chrome_button: missing argument \"action\""},
      {"chrome_button", "{\"action\":null}", "invalid args for chrome_button: argument \"action\" is not text"},
      {"ui_ready", "[]", "invalid args for ui_ready: expected an object of arguments"},
      {std::string(kOpenUrl), "{\"url\":[]}", "invalid args for plugin:opener|open_url: argument \"url\" is not text"},
  };
  bool ran = false;
  Hooks hooks;
  hooks.shortcut = [&](std::string, std::string_view) { ran = true; };
  hooks.close_window = [&](std::string_view) { ran = true; };
  hooks.page_ready = [&](std::string_view) { ran = true; };
  Guard guard(trace, std::move(hooks));
  ASSERT_TRUE(guard.register_body("wm_call", [&](std::string, orvex_json::Value, Answer answer) {
    ran = true;
    answer(std::string("null"));
  }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const Outcome out = invoke(guard, c.command, "host-ui", c.args);
    EXPECT_TRUE(out.handled);
    ASSERT_EQ(out.answers.size(), 1u);
    ASSERT_FALSE(out.answers[0].has_value());
    if (c.error.ends_with("...")) {
      const std::string head = c.error.substr(0, c.error.size() - 3);
      EXPECT_TRUE(out.answers[0].error().starts_with(head)) << out.answers[0].error();
      EXPECT_GT(out.answers[0].error().size(), head.size());
    } else {
      EXPECT_EQ(out.answers[0].error(), c.error);
    }
    EXPECT_FALSE(ran);
  }
}

// ---- the commands answered here ---------------------------------------------------------------

// Hooks that write down what they were asked, in order.
struct Recorded {
  std::mutex mu;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> taken() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
};

Hooks recording(Recorded& r) {
  Hooks h;
  h.toggle_fullscreen = [&r] { r.add("fullscreen"); };
  h.shortcut = [&r](std::string keys, std::string_view source) {
    r.add("shortcut " + keys + " from " + std::string(source));
  };
  h.close_window = [&r](std::string_view label) { r.add("close " + std::string(label)); };
  h.minimize_window = [&r](std::string_view label) { r.add("minimize " + std::string(label)); };
  h.close_start_card = [&r] { r.add("close start card"); };
  h.after_first_frame = [&r] { r.add("after first frame"); };
  h.page_ready = [&r](std::string_view label) { r.add("page ready " + std::string(label)); };
  return h;
}

TEST_F(GuardTest, ChromeButtonsActOnTheCallingWindowAndIgnoreOtherActions) {
  struct Case {
    std::string action;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"close", {"close wm-frame-4"}},
      {"minimize", {"minimize wm-frame-4"}},
      {"zoom", {"fullscreen"}},
      {"maximize", {}},
      {"Close", {}},
      {"", {}},
  };
  Recorded r;
  Guard guard(trace, recording(r));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    const Outcome out = invoke(guard, "chrome_button", "wm-frame-4", "{\"action\":\"" + c.action + "\"}");
    EXPECT_EQ(out.answers, std::vector<Reply>{std::string("null")});
    EXPECT_EQ(r.taken(), c.calls);
  }
  // The zoom button is not the fullscreen command: it leaves no trace entry.
  EXPECT_TRUE(trace.recent(10).empty());
}

TEST_F(GuardTest, ToggleFullscreenTracesThenToggles) {
  Recorded r;
  Guard guard(trace, recording(r));
  const Outcome out = invoke(guard, "toggle_fullscreen", "host-ui");
  EXPECT_EQ(out.answers, std::vector<Reply>{std::string("null")});
  EXPECT_EQ(r.taken(), std::vector<std::string>{"fullscreen"});
  const auto entries = trace.recent(10);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*entries[0].string_at("boundary"), "webview");
  EXPECT_EQ(*entries[0].string_at("event"), "fullscreen");
  ASSERT_NE(entries[0].find("detail"), nullptr);
  EXPECT_EQ(orvex_json::to_string(*entries[0].find("detail")), "{}");
}

// A chord typed in a page runs as a shortcut from "webview"; a window's content page fires the
// person's bindings only with the person's own gesture behind it.
TEST_F(GuardTest, ShortcutsFromPagesCarryTheWebviewSourceAndContentPagesNeedThePersonsGesture) {
  struct Case {
    std::string label;
    std::optional<bool> person_gesture;  // none: no gesture hook
    bool dispatched;
  };
  const std::vector<Case> cases = {
      {"host-ui", std::nullopt, true},
      {"wm-frame-3", false, true},
      {"wm-content-9", true, true},
      {"wm-content-9", false, false},
      {"wm-content-9", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " gesture " + (c.person_gesture ? (*c.person_gesture ? "person" : "other") : "unknown"));
    Recorded r;
    Hooks hooks = recording(r);
    if (c.person_gesture) hooks.person_gesture = [g = *c.person_gesture] { return g; };
    Guard guard(trace, std::move(hooks));
    const Outcome out = invoke(guard, "app_shortcut", c.label, R"({"keys":"Ctrl+X Ctrl+F"})");
    EXPECT_EQ(out.answers, std::vector<Reply>{std::string("null")});
    const auto warnings = warnings_of_guard();
    if (c.dispatched) {
      EXPECT_EQ(r.taken(), std::vector<std::string>{"shortcut Ctrl+X Ctrl+F from webview"});
      EXPECT_TRUE(warnings.empty());
    } else {
      EXPECT_TRUE(r.taken().empty());
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].text, "app_shortcut refused: wm-content-9 sent \"Ctrl+X Ctrl+F\" with no recent gesture of "
                                  "the person behind it");
    }
  }
  // Without the shortcuts the call says so rather than answering as if the chord had run.
  Guard bare(trace, Hooks{});
  EXPECT_EQ(invoke(bare, "app_shortcut", "host-ui", R"({"keys":"Cmd+K"})").answers,
            std::vector<Reply>{std::unexpected(std::string("unavailable: shortcuts"))});
}

TEST_F(GuardTest, ChromeDragAnswersNullOrTheShellsError) {
  struct Case {
    std::optional<std::string> shell_error;
    Reply answer;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::string("null")},
      {"no native window holds webview \"wm-frame-2\"",
       std::unexpected(std::string("no native window holds webview \"wm-frame-2\""))},
  };
  for (const auto& c : cases) {
    std::string dragged;
    Hooks hooks;
    hooks.start_drag = [&](std::string_view label) -> std::expected<void, std::string> {
      dragged = label;
      if (c.shell_error) return std::unexpected(*c.shell_error);
      return {};
    };
    Guard guard(trace, std::move(hooks));
    const Outcome out = invoke(guard, "chrome_drag", "wm-frame-2");
    EXPECT_EQ(out.answers, std::vector<Reply>{c.answer});
    EXPECT_EQ(dragged, "wm-frame-2");
  }
}

// Every report asks; the card's own flag makes one close of them (the start card's tests).
TEST_F(GuardTest, UiReadyFromTheHostUiAsksForTheStartCardToCloseEachTime) {
  Recorded r;
  Hooks hooks = recording(r);
  hooks.ui_state = [] { return std::string(R"({"windows":[],"privacy":false})"); };
  Guard guard(trace, std::move(hooks));

  const Outcome first = invoke(guard, "ui_ready", "host-ui");
  EXPECT_EQ(first.answers, std::vector<Reply>{std::string(R"({"windows":[],"privacy":false})")});
  EXPECT_EQ(r.taken(), (std::vector<std::string>{"close start card", "after first frame", "page ready host-ui"}));

  const Outcome second = invoke(guard, "ui_ready", "host-ui");
  EXPECT_EQ(second.answers, first.answers);
  EXPECT_EQ(r.taken(), (std::vector<std::string>{"close start card", "after first frame", "page ready host-ui"}));

  const auto stages = orvex_telemetry::perf::recorder().startup_stages();
  EXPECT_TRUE(std::any_of(stages.begin(), stages.end(), [](const auto& s) { return s.first == "firstFrame"; }));
}

// The frame-ready work of a window runs on the engine 300 ms after its frame page drew; the page's
// answer does not wait for it.
TEST_F(GuardTest, UiReadyFromAFramePageRunsItsFrameWorkOnTheEngineAfterItsDelay) {
  struct Shared {
    std::mutex mu;
    std::vector<std::string> runs;
  };
  auto shared = std::make_shared<Shared>();
  auto runs = [shared] {
    std::lock_guard lock(shared->mu);
    return shared->runs;
  };
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine(1);
  Recorded r;
  Hooks hooks = recording(r);
  hooks.frame_ready = [shared](std::string id) {
    std::lock_guard lock(shared->mu);
    shared->runs.push_back(std::move(id));
  };
  hooks.clock = clock;
  hooks.engine = &engine;
  Guard guard(trace, std::move(hooks));

  // Pages that are no frame page schedule nothing; the bare frame prefix is no page at all.
  for (const std::string label : {"wm-pill", "host-ui"}) {
    EXPECT_EQ(invoke(guard, "ui_ready", label).answers, std::vector<Reply>{std::string("null")});
  }
  EXPECT_EQ(invoke(guard, "ui_ready", "wm-frame-").answers,
            std::vector<Reply>{std::unexpected("forbidden: " + refusal("ui_ready", "wm-frame-", kOwnPages))});
  EXPECT_EQ(clock->alarms(), 0u);
  r.taken();

  const Outcome out = invoke(guard, "ui_ready", "wm-frame-12");
  EXPECT_EQ(out.answers, std::vector<Reply>{std::string("null")});
  EXPECT_EQ(r.taken(), std::vector<std::string>{"page ready wm-frame-12"});
  // The work waits on the clock, not on a thread of its own.
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock->alarms() == 1u; }));
  clock->advance(kFrameReadyDelay - std::chrono::milliseconds(1));
  EXPECT_EQ(clock->alarms(), 1u);
  EXPECT_TRUE(runs().empty());
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(orvex_testing::eventually([&] { return !runs().empty(); }));
  EXPECT_EQ(runs(), std::vector<std::string>{"12"});
  EXPECT_EQ(clock->alarms(), 0u);
  engine.shutdown();
}

// With no engine to run it the frame-ready work is logged as not scheduled; the page's answer is
// the same as ever.
TEST_F(GuardTest, AFrameReadyWorkThatCannotBeScheduledLeavesTheAnswerAlone) {
  if (orvex_engine::Engine::global() != nullptr) GTEST_SKIP() << "a process engine is installed";
  bool ran = false;
  Hooks hooks;
  hooks.frame_ready = [&ran](std::string) { ran = true; };
  hooks.ui_state = [] { return std::string(R"({"windows":[]})"); };
  Guard guard(trace, std::move(hooks));
  const Outcome out = invoke(guard, "ui_ready", "wm-frame-4");
  EXPECT_EQ(out.answers, std::vector<Reply>{std::string(R"({"windows":[]})")});
  const auto warnings = warnings_of_guard();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, "the frame-ready work of wm-frame-4 was not scheduled: no engine runs");
  EXPECT_FALSE(ran);
}

// ---- links -------------------------------------------------------------------------------

TEST_F(GuardTest, OpenUrlHandsTheLinkToTheOpenerFromAContentPage) {
  orvex_testing::TempDir dir;
  const auto script = dir.path() / "opener";
  orvex_testing::write_file(script, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"$0.seen\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  Guard guard(trace, Hooks{}, Opener{script.string(), false});

  const Outcome refused = invoke(guard, std::string(kOpenUrl), "wm-content-7", R"({"url":"file:///etc/passwd"})");
  ASSERT_EQ(refused.answers.size(), 1u);
  EXPECT_EQ(refused.answers[0],
            Reply(std::unexpected(std::string("cannot open \"file:///etc/passwd\": only http, https, mailto and tel "
                                              "links are opened"))));

  const Outcome out = invoke(guard, std::string(kOpenUrl), "wm-content-7", R"({"url":"https://example.com/a b"})");
  EXPECT_EQ(out.answers, std::vector<Reply>{std::string("null")});
  const auto seen = script.string() + ".seen";
  ASSERT_TRUE(orvex_testing::eventually([&] { return orvex_testing::read_file(seen).ends_with("\n"); }));
  EXPECT_EQ(orvex_testing::read_file(seen), "1|https://example.com/a%20b\n");
}

}  // namespace
}  // namespace orvex_desktop::ipc_guard
