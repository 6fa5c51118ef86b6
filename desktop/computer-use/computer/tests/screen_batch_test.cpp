// The two batch commands on the input host: the action list and the checks before any step runs,
// the summary each step needs and carries on, the per-step key check and the steps each batch
// knows, the stop at the first failure, the time budget measured on the real input's clock, the
// screenshot frame a full-screen batch keeps for its steps and leaves behind, and the caption and
// audit record of every summarised step. App batches act on a terminal window whose frame page is
// played (its screenshot) and whose keys become bytes for its shell; full-screen batches post
// through the recording poster and capture through a recording capture.
#include "desktop/computer-use/computer/screen/commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/computer/access.h"
#include "desktop/computer-use/computer/batch.h"
#include "desktop/computer-use/computer/elements.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/tests/clocked_run.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/host/audit.h"
#include "desktop/windows/screenshot.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/json.h"
#include "desktop/native-views/testing/recording_capture.h"

namespace orvex_computer_use::computer::screen {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::PostedEvent;
using Frame = std::optional<std::pair<double, double>>;

std::string text_of(const Result<Value>& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

// The entries of a batch answer as "<index> <action> <result or error code>".
std::vector<std::string> outline(const Result<Value>& answer) {
  std::vector<std::string> out;
  if (!answer) return {"error " + answer.error().code};
  const Value* results = answer->find("results");
  if (results == nullptr || !results->is_array()) return {"no results: " + orvex_json::to_string(*answer)};
  for (const Value& entry : results->as_array()) {
    const std::string* code = entry.string_at("code");
    out.push_back(orvex_json::to_string(*entry.find("index")) + " " + *entry.string_at("action") + " " +
                  (code != nullptr ? *code : *entry.string_at("result")));
  }
  return out;
}

std::string word_of(const Result<Value>& answer) {
  if (!answer) return "error";
  const std::string* word = answer->string_at("result");
  return word != nullptr ? *word : "";
}

std::optional<std::uint64_t> stopped_at(const Result<Value>& answer) {
  if (!answer) return std::nullopt;
  const Value* at = answer->find("stoppedAt");
  if (at == nullptr) return std::nullopt;
  return at->to_u64();
}

const std::string kSummaryRequired =
    "actionSummary is required on acting calls: a few words stating the effect, for example \"Opens the Filters "
    "menu\" or \"Submits the search form\"";

class BatchTest : public ::testing::Test {
 protected:
  BatchTest() {
    ::setenv("VAVOVEZ_ER_SETTINGS", (h.home.path() / "settings.json").c_str(), 1);
    session::forget(key);
    h.change_settings([](orvex_settings::settings::Settings& s) { s.active_workspace = "ws-1"; });
    recorder->width = 1600;
    recorder->height = 1000;
    shell.set(recorder);
    h.host->put_state(shell);
    // A terminal: its screenshot reads its lines from its frame page, its keys go to its shell.
    h.add_pages({"t1"});
    h.add("t1", WindowKind::Terminal, WindowRect{50, 60, 640, 480}, 1, std::nullopt, "ws-1");
    h.play([this](const std::string&, const std::string& script) -> Result<Value> {
      if (script != elements::terminal_js()) return Value();
      if (page_delay.count() > 0) h.clock->advance(page_delay);
      return orvex_testing::json(
          R"({"els": [{"r": "AXTextArea", "x": 10, "y": 30, "w": 600, "h": 400, "t": "terminal", "e": 1}],
              "total": 1, "title": "shell"})");
    });
  }
  ~BatchTest() override {
    engine.shutdown();
    session::forget(key);
  }

  void grant_terminal() {
    session::with(key, [](session::Session& s) { s.granted.insert("orvex.terminal"); });
  }
  void full_control() {
    session::with(key, [](session::Session& s) {
      s.full_control = true;
      s.granted.insert("orvex");
    });
  }

  Result<Value> app(std::string_view args) {
    return input::testing_support::run_clocked(engine, *h.clock,
                                               app_batch(*h.host, caller, key, batch::normalise(orvex_testing::json(args))));
  }
  Result<Value> full(std::string_view args) {
    return input::testing_support::run_clocked(engine, *h.clock, screen::batch(*h.host, caller, key, batch::normalise(orvex_testing::json(args))));
  }
  std::vector<orvex_host::audit::Record> audited() const {
    return orvex_host::audit::list_at(h.home.path() / "audit.jsonl", "computer", 100);
  }
  std::vector<PostedEvent> moves() const {
    std::vector<PostedEvent> out;
    for (const PostedEvent& e : h.poster->events()) {
      if (e.kind == PostedEvent::Kind::move) out.push_back(e);
    }
    return out;
  }

  orvex_testing::SavedEnv env{"VAVOVEZ_ER_SETTINGS"};
  input::testing::InputHost h;
  std::shared_ptr<orvex_testing::RecordingCapture> recorder = std::make_shared<orvex_testing::RecordingCapture>();
  orvex_windows::screenshot::CaptureShell shell;
  Caller caller = Caller::Task{"screen-batch-test"};
  std::string key = caller.address();
  std::chrono::nanoseconds page_delay{0};  // how far the clock moves while the page answers
  orvex_engine::Engine engine{2};
};

constexpr std::string_view kTerminal = R"("app": "orvex.terminal", "windowId": "t1")";

std::string app_args(std::string_view rest) { return "{" + std::string(kTerminal) + ", " + std::string(rest) + "}"; }

TEST_F(BatchTest, AnActionListThatIsNoListOrEmptyIsRefusedByBoth) {
  grant_terminal();
  full_control();
  struct Case {
    std::string actions;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"("actions": [])", "invalid_args: a batch needs at least one action"},
      {R"("actions": {"action": "click"})", "invalid_args: actions is a list of { action, \u2026 }"},
      {R"("actions": "click")", "invalid_args: actions is a list of { action, \u2026 }"},
      {R"("steps": [{"action": "click"}])", "invalid_args: actions is a list of { action, \u2026 }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(app(app_args(c.actions))), c.answer) << c.actions;
    EXPECT_EQ(text_of(full("{" + c.actions + "}")), c.answer) << c.actions;
  }
  EXPECT_TRUE(h.leaves->pty_writes().empty());
  EXPECT_TRUE(h.poster->events().empty());
}

// Errors before the loop are the command's own: no step runs and no entry is made.
TEST_F(BatchTest, NothingRunsWhenTheBatchIsRefusedBeforeItsFirstStep) {
  const std::string steps = R"("actions": [{"action": "key", "combo": "Return", "actionSummary": "Runs it"}])";
  // An app batch without its application granted, or with a summary that does not pass.
  EXPECT_TRUE(text_of(app(app_args(steps))).starts_with("not_granted:"));
  grant_terminal();
  EXPECT_EQ(text_of(app(app_args(R"("actionSummary": "  ", )" + steps))), "action_summary_required: " + kSummaryRequired);

  // A full-screen batch without full control, whatever its steps.
  const std::string mouse = R"({"actions": [{"action": "mouseMove", "coordinate": [5, 5]}]})";
  struct Case {
    const char* what;
    std::function<void(session::Session&)> state;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"full control not approved", [](session::Session& s) { s.granted.insert("orvex"); }, "takeover_needs_approval"},
      {"an empty allowlist", [](session::Session& s) {
         s.granted.clear();
         s.full_control = true;
       }, "not_granted"},
      {"a background lock held", [](session::Session& s) {
         s.granted.insert("orvex");
         s.full_control = true;
         s.locks.insert("t1");
       }, "app_locks_held"},
  };
  for (const Case& c : cases) {
    session::forget(key);
    session::with(key, c.state);
    session::set_full_frame(key, {1600, 1000});
    const Result<Value> answer = full(mouse);
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error().code, c.code) << c.what;
    EXPECT_EQ(answer.error().message, access::ensure_full(key).error().message) << c.what;
  }
  session::forget(key);
  full_control();
  EXPECT_EQ(text_of(full(R"({"actionSummary": ")" + std::string(161, 'a') + R"(", "actions": [{"action": "wait"}]})"))
                .substr(0, 23),
            "invalid_action_summary:");
  EXPECT_TRUE(h.leaves->pty_writes().empty());
  EXPECT_TRUE(h.poster->events().empty());
  EXPECT_TRUE(audited().empty());
}

// A step without a summary of its own takes the batch's, once one was given; an observing step
// needs none, an acting one without any stops the batch there.
TEST_F(BatchTest, AppBatchStepsNeedASummaryThatCarriesOver) {
  grant_terminal();
  struct Case {
    const char* what;
    std::string args;
    std::vector<std::string> outline;
    std::optional<std::uint64_t> stopped;
    std::vector<std::pair<std::string, std::string>> written;
    std::vector<std::string> notes;  // of the audit records, oldest first
  };
  const std::vector<Case> cases = {
      {"a screenshot needs none, a click does",
       app_args(R"("actions": [{"action": "screenshot"}, {"action": "click", "elementIndex": 3}])"),
       {"0 screenshot success", "1 click action_summary_required"},
       1,
       {},
       {}},
      {"the first acting step's summary carries over",
       app_args(R"("actions": [{"action": "key", "combo": "Return", "actionSummary": "Runs the command"},
                               {"action": "screenshot"}, {"action": "key", "combo": "ctrl+c"}])"),
       {"0 key success", "1 screenshot success", "2 key success"},
       std::nullopt,
       {{"t1", "\r"}, {"t1", "\x03"}},
       {"Runs the command", "Runs the command"}},
      {"the batch's summary, until a step gives its own",
       app_args(R"("action_summary": "Lists the folder", "actions": [{"action": "type", "text": "ls"},
                   {"action": "key", "combo": "Return", "action_summary": "Runs it"}, {"action": "key", "combo": "Return"}])"),
       {"0 type success", "1 key success", "2 key success"},
       std::nullopt,
       {{"t1", "ls"}, {"t1", "\r"}, {"t1", "\r"}},
       {"Lists the folder", "Runs it", "Runs it"}},
      {"a step's summary that does not pass stops the batch",
       app_args(R"("actionSummary": "Runs it", "actions": [{"action": "key", "combo": "Return", "actionSummary": " "}])"),
       {"0 key action_summary_required"},
       0,
       {},
       {}},
  };
  for (const Case& c : cases) {
    const std::size_t writes_before = h.leaves->pty_writes().size();
    const std::size_t records_before = audited().size();
    const Result<Value> answer = app(c.args);
    EXPECT_EQ(outline(answer), c.outline) << c.what << "\n" << text_of(answer);
    EXPECT_EQ(word_of(answer), c.stopped ? "stopped" : "success") << c.what;
    EXPECT_EQ(stopped_at(answer), c.stopped) << c.what;
    const auto writes = h.leaves->pty_writes();
    EXPECT_EQ(std::vector(writes.begin() + static_cast<std::ptrdiff_t>(writes_before), writes.end()), c.written)
        << c.what;
    std::vector<orvex_host::audit::Record> records = audited();  // newest first
    records.resize(records.size() - records_before);
    std::vector<std::string> notes;
    for (auto r = records.rbegin(); r != records.rend(); ++r) notes.push_back(r->note.value_or(""));
    EXPECT_EQ(notes, c.notes) << c.what;
  }
  // The failed step's entry as a whole, and what follows the entries.
  const Result<Value> stopped = app(app_args(R"("actions": [{"action": "screenshot"}, {"action": "click", "elementIndex": 3}])"));
  ASSERT_TRUE(stopped.has_value());
  EXPECT_EQ(orvex_json::to_string(stopped->find("results")->as_array()[1]),
            R"({"action":"click","index":1,"result":"error","code":"action_summary_required","message":)" +
                orvex_json::to_string(Value(kSummaryRequired)) + "}");
  EXPECT_EQ(*stopped->string_at("next"),
            "the batch stopped at that action; read its message, take a screenshot, and continue from there");
  const Value& shot = stopped->find("results")->as_array()[0];
  EXPECT_EQ(*shot.string_at("windowId"), "t1") << orvex_json::to_string(shot);
}

// Each batch knows its own steps; a step's keys are those of the command it stands for, plus
// "action" (so a display switch or a clipboard step, whose commands take no summary, can only
// borrow the batch's).
TEST_F(BatchTest, UnknownStepsAndForeignKeysStopABatch) {
  struct Case {
    const char* what;
    bool full_screen;
    std::string step;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a wait in an app batch", false, R"({"action": "wait", "duration": 1})", "unsupported",
       "unsupported: \"wait\" is not an app batch action (click, type, key, scroll, screenshot, zoom, drag)"},
      {"a menu in an app batch", false, R"({"action": "menu", "path": ["Edit"], "actionSummary": "Opens Edit"})",
       "unsupported",
       "unsupported: \"menu\" is not an app batch action (click, type, key, scroll, screenshot, zoom, drag)"},
      {"a click's key check", false, R"({"action": "click", "text": "x", "actionSummary": "Clicks"})", "invalid_args",
       "appClick does not take \"text\"; it takes app, windowId"},
      {"a display switch in a full-screen batch", true,
       R"({"action": "switchDisplay", "display": "workbench"})", "unsupported",
       "unsupported: \"switchDisplay\" is not a full-screen batch action"},
      {"the clipboard in a full-screen batch", true, R"({"action": "readClipboard"})",
       "unsupported", "unsupported: \"readClipboard\" is not a full-screen batch action"},
      {"an app step in a full-screen batch", true, R"({"action": "appKey", "combo": "a", "actionSummary": "Types"})",
       "unsupported", "unsupported: \"appKey\" is not a full-screen batch action"},
      {"a move's key check", true, R"({"action": "mouse_move", "coordinate": [1, 1], "button": "left"})",
       "invalid_args", "mouseMove does not take \"button\"; it takes coordinate"},
  };
  for (const Case& c : cases) {
    session::forget(key);
    if (c.full_screen) {
      full_control();
    } else {
      grant_terminal();
    }
    // The batch's summary lets the steps that need one reach their check of the name.
    const std::string steps = R"("actionSummary": "Looks around", "actions": [)" + c.step + R"(, {"action": "screenshot"}])";
    const Result<Value> answer = c.full_screen ? full("{" + steps + "}") : app(app_args(steps));
    ASSERT_TRUE(answer.has_value()) << c.what << ": " << text_of(answer);
    EXPECT_EQ(stopped_at(answer), 0u) << c.what;
    const orvex_json::Array& entries = answer->find("results")->as_array();
    ASSERT_EQ(entries.size(), 1u) << c.what;
    EXPECT_EQ(*entries[0].string_at("code"), c.code) << c.what;
    EXPECT_NE(entries[0].string_at("message")->find(c.message), std::string::npos)
        << c.what << "\n" << *entries[0].string_at("message");
  }
  EXPECT_TRUE(h.leaves->pty_writes().empty());
  EXPECT_TRUE(h.poster->events().empty());
}

// The budget is checked before each step on the real input's clock: a step that starts after
// 55 s fails, one that starts at exactly 55 s runs.
TEST_F(BatchTest, AStepStartingAfterTheBudgetStopsTheBatchAndKeepsTheEarlierEntries) {
  struct Case {
    std::chrono::milliseconds per_screenshot;
    std::vector<std::string> outline;
    std::vector<std::pair<std::string, std::string>> written;
  };
  const std::vector<Case> cases = {
      {std::chrono::milliseconds(27600), {"0 screenshot success", "1 screenshot success", "2 key timeout"}, {}},
      {std::chrono::milliseconds(27500), {"0 screenshot success", "1 screenshot success", "2 key success"}, {{"t1", "\r"}}},
  };
  for (const Case& c : cases) {
    session::forget(key);
    grant_terminal();
    page_delay = c.per_screenshot;
    const std::size_t before = h.leaves->pty_writes().size();
    const Result<Value> answer = app(app_args(R"("actions": [{"action": "screenshot"}, {"action": "screenshot"},
                                                 {"action": "key", "combo": "Return", "actionSummary": "Runs it"}])"));
    EXPECT_EQ(outline(answer), c.outline) << c.per_screenshot.count();
    const auto writes = h.leaves->pty_writes();
    EXPECT_EQ(std::vector(writes.begin() + static_cast<std::ptrdiff_t>(before), writes.end()), c.written);
    if (c.written.empty()) {
      EXPECT_EQ(stopped_at(answer), 2u);
      EXPECT_EQ(*answer->find("results")->as_array()[2].string_at("message"),
                "timeout: the batch passed 55 s. Split long waits and batches into several calls");
    }
  }
  // The budget is checked before the step's summary is settled: the late step leaves no record.
  const std::vector<orvex_host::audit::Record> records = audited();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, "success");
}

// Rewritten like the commands' arguments, "left_click" names the left click, which posts at the
// frame point moved onto the screen.
TEST_F(BatchTest, ASnakeCaseStepRunsTheFullScreenCommand) {
  full_control();
  session::set_full_frame(key, {1600, 1000});
  const Result<Value> answer =
      full(R"({"actions": [{"action": "left_click", "coordinate": [10, 20], "action_summary": "Presses OK"}]})");
  ASSERT_TRUE(answer.has_value()) << text_of(answer);
  EXPECT_EQ(word_of(answer), "success");
  const Value& entry = answer->find("results")->as_array()[0];
  EXPECT_EQ(*entry.string_at("button"), "left") << orvex_json::to_string(entry);
  EXPECT_EQ(orvex_json::to_string(*entry.find("count")), "1");
  EXPECT_EQ(*entry.string_at("action"), "leftClick");
  EXPECT_EQ(orvex_json::to_string(*entry.find("index")), "0");
  const std::vector<PostedEvent> events = h.poster->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(moves().front(), PostedEvent::move(110, 70)) << "the main window's content is at (100, 50)";
  std::vector<PostedEvent> buttons;
  for (const PostedEvent& e : events) {
    if (e.kind == PostedEvent::Kind::button) buttons.push_back(e);
  }
  EXPECT_EQ(buttons, (std::vector<PostedEvent>{PostedEvent::button(1, true), PostedEvent::button(1, false)}));
}

// Every step reads its points in the frame of the screenshot taken before the batch (without one,
// in the frame of the batch's latest screenshot); after it, the frame of its last screenshot step
// is in force, else the one from before.
TEST_F(BatchTest, AFullScreenBatchKeepsTheFrameFromBeforeForItsStepsAndLeavesItsOwnScreenshots) {
  struct Case {
    const char* what;
    Frame before;
    std::string steps;
    std::vector<std::string> outline;
    Frame after;
  };
  const std::vector<Case> cases = {
      {"a point of the new frame is still outside the old one", std::pair{800.0, 500.0},
       R"([{"action": "screenshot"}, {"action": "mouseMove", "coordinate": [1000, 700]}])",
       {"0 screenshot success", "1 mouseMove point_out_of_bounds"}, std::pair{1600.0, 1000.0}},
      {"no frame before the batch: a step before its first screenshot has none", std::nullopt,
       R"([{"action": "mouseMove", "coordinate": [5, 5]}, {"action": "screenshot"}, )"
       R"({"action": "mouseMove", "coordinate": [1000, 700]}])",
       {"0 mouseMove no_screenshot"}, std::nullopt},
      {"no frame before the batch: its own screenshot serves the steps after it", std::nullopt,
       R"([{"action": "screenshot"}, {"action": "mouseMove", "coordinate": [1000, 700]}])",
       {"0 screenshot success", "1 mouseMove success"}, std::pair{1600.0, 1000.0}},
      {"without a screenshot step the frame stays", std::pair{800.0, 500.0},
       R"([{"action": "mouseMove", "coordinate": [700, 400]}, {"action": "wait"}])",
       {"0 mouseMove success", "1 wait success"}, std::pair{800.0, 500.0}},
  };
  for (const Case& c : cases) {
    session::forget(key);
    full_control();
    if (c.before) session::set_full_frame(key, *c.before);
    const Result<Value> answer = full(R"({"actions": )" + c.steps + "}");
    EXPECT_EQ(outline(answer), c.outline) << c.what << "\n" << text_of(answer);
    EXPECT_EQ(session::full_frame_of(key), c.after) << c.what;
  }
  // After the batch, the new frame takes the point the old one refused.
  session::forget(key);
  full_control();
  session::set_full_frame(key, {800, 500});
  ASSERT_EQ(outline(full(R"({"actions": [{"action": "screenshot"}]})")), (std::vector<std::string>{"0 screenshot success"}));
  const std::size_t before = moves().size();
  EXPECT_EQ(outline(full(R"({"actions": [{"action": "mouseMove", "coordinate": [1000, 700]}]})")),
            (std::vector<std::string>{"0 mouseMove success"}));
  ASSERT_EQ(moves().size(), before + 1);
  EXPECT_EQ(moves().back(), PostedEvent::move(1100, 750));
}

// Ten moves in one call, in order, each with its own entry.
TEST_F(BatchTest, TenPointerMovesRunInOrder) {
  full_control();
  session::set_full_frame(key, {1600, 1000});
  std::string steps;
  std::vector<std::string> expected;
  std::vector<PostedEvent> posted;
  for (int i = 0; i < 10; ++i) {
    if (i > 0) steps += ", ";
    steps += R"({"action": "mouseMove", "coordinate": [)" + std::to_string(i * 100) + ", " + std::to_string(i * 50) + "]}";
    expected.push_back(std::to_string(i) + " mouseMove success");
    posted.push_back(PostedEvent::move(100 + i * 100, 50 + i * 50));
  }
  const Result<Value> answer = full(R"({"actions": [)" + steps + "]}");
  EXPECT_EQ(outline(answer), expected) << text_of(answer);
  EXPECT_EQ(word_of(answer), "success");
  EXPECT_EQ(answer->find("stoppedAt"), nullptr);
  EXPECT_EQ(moves(), posted);
  EXPECT_TRUE(audited().empty()) << "moves need no summary and leave no record";
}

// A summarised step is captioned before it runs and audited after it, failed or not: verbs
// "batch.<step>" without a window, "app.batch.<step>" with the target's.
TEST_F(BatchTest, SummarisedStepsAreCaptionedAndAuditedWithTheirOutcome) {
  auto events = h.host->bus().subscribe();
  full_control();
  session::set_full_frame(key, {1600, 1000});
  const Result<Value> screen = full(R"({"actions": [{"action": "mouseMove", "coordinate": [5, 5]},
      {"action": "leftClick", "coordinate": [10, 20], "actionSummary": "Presses OK"},
      {"action": "doubleClick", "coordinate": [5000, 5]}]})");
  EXPECT_EQ(outline(screen),
            (std::vector<std::string>{"0 mouseMove success", "1 leftClick success", "2 doubleClick point_out_of_bounds"}));

  session::forget(key);
  grant_terminal();
  const Result<Value> in_app = app(app_args(R"("actions": [{"action": "screenshot"},
      {"action": "key", "combo": "Return", "actionSummary": "Runs it"}, {"action": "key", "combo": "f5"}])"));
  EXPECT_EQ(outline(in_app), (std::vector<std::string>{"0 screenshot success", "1 key success", "2 key unsupported"}));

  struct Expected {
    std::string action;
    std::optional<std::string> subject;
    std::string outcome;
    std::string note;
  };
  const std::vector<Expected> expected = {
      {"batch.leftClick", std::nullopt, "success", "Presses OK"},
      {"batch.doubleClick", std::nullopt, "point_out_of_bounds", "Presses OK"},
      {"app.batch.key", "t1", "success", "Runs it"},
      {"app.batch.key", "t1", "unsupported", "Runs it"},
  };
  const std::vector<orvex_host::audit::Record> records = audited();  // newest first
  ASSERT_EQ(records.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const orvex_host::audit::Record& got = records[expected.size() - 1 - i];
    EXPECT_EQ(got.action, expected[i].action) << i;
    EXPECT_EQ(got.subject, expected[i].subject) << i;
    EXPECT_EQ(got.outcome, expected[i].outcome) << i;
    EXPECT_EQ(got.note, expected[i].note) << i;
    EXPECT_EQ(got.recorder, key) << i;
  }
  std::vector<std::string> captions;
  for (const std::string& e : input::testing::cursor_events(events)) {
    if (e.find(R"("action":"caption")") != std::string::npos) captions.push_back(e);
  }
  const std::string presses = R"({"event":"input.cursor","action":"caption","label":"Presses OK"})";
  const std::string runs = R"({"event":"input.cursor","action":"caption","label":"Runs it"})";
  EXPECT_EQ(captions, (std::vector<std::string>{presses, presses, runs, runs}));
}

}  // namespace
}  // namespace orvex_computer_use::computer::screen
