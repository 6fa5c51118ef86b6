#include "desktop/chat-lanes/task_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "desktop/chat-lanes/checkpoint.h"
#include "desktop/chat-lanes/ledger.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat/rolling.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/json.h"

namespace {

namespace task_window = orvex_chat_lanes::lanes::task_window;
namespace checkpoint = orvex_chat_lanes::lanes::checkpoint;
namespace registry = orvex_chat_lanes::lanes::registry;
namespace ledger = orvex_chat_lanes::lanes::ledger;
namespace provenance = orvex_desktop_permissions::provenance;
namespace rolling = orvex_chat::chat::rolling;
using rurodi_model::model::AssistantMessage;
using rurodi_model::model::Message;
using rurodi_model::model::UserMessage;
using task_window::WindowState;

constexpr std::string_view kOpening =
    "<brief id=\"b1\">Collect the open tabs.</brief>\n<loaded>wm.tabs: list, close</loaded>\n"
    "Work step by step.\n<task id=\"t7\">Collect the open tabs and sort them.</task>";
constexpr std::string_view kOpeningPin =
    "<loaded>wm.tabs: list, close</loaded>\n<brief id=\"b1\">Collect the open tabs.</brief>\n"
    "<task id=\"t7\">Collect the open tabs and sort them.</task>";

Message user(std::string text) { return UserMessage{std::move(text)}; }
Message assistant(std::string text) { return AssistantMessage{.content = std::move(text), .tool_calls = {}}; }

const std::string& text_of(const Message& m) { return std::get<UserMessage>(m).content; }

// A user text of exactly `tokens` planner tokens (bytes / 4 + 4).
std::string text_of_tokens(std::uint64_t tokens) { return std::string(4 * (tokens - 4), 'x'); }

struct TaskWindow : ::testing::Test {
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  registry::Registry reg{clock};
  std::shared_ptr<registry::Task> task =
      reg.create("t7", "Collect the open tabs.", 1, false, provenance::Origin::host(provenance::Surface::Chat));
  std::vector<Message> messages{user(std::string(kOpening))};

  // `n` more runs: the reply that ran it and its result of `body` bytes. Run r2 has no job id.
  void runs(int n, std::size_t body) {
    const int first = static_cast<int>(task->steps().size()) + 1;
    for (int i = first; i < first + n; ++i) {
      const std::string label = "r" + std::to_string(i);
      messages.push_back(assistant("<run>return await wm.tabs.list(" + std::to_string(i) + ")</run>"));
      messages.push_back(user("<result id=\"" + label + "\">" + std::string(body, 'a') + "</result>"));
      registry::Step step;
      step.run = registry::StepRun{.label = label,
                                   .source = "return await wm.tabs.list(" + std::to_string(i) + ")",
                                   .run_id = i == 2 ? std::nullopt : std::optional("job-" + std::to_string(i))};
      step.result = orvex_testing::json(R"({"ok":true,"result":)" + std::to_string(i) + "}");
      task->push_step(std::move(step));
    }
  }
  void talk(int n, std::size_t bytes) {
    for (int i = 0; i < n; ++i) messages.push_back(i % 2 ? user(std::string(bytes, 'u')) : assistant(std::string(bytes, 'm')));
  }
  void budget(std::uint64_t limit, std::uint32_t quarters = 4) {
    WindowState w;
    w.limit = limit;
    w.context = limit;
    w.factor_quarters = quarters;
    task->window.set(w);
  }
  task_window::Planned plan(std::string_view system = "") {
    task->messages.set(messages);
    return task_window::plan(*task, system);
  }
  // The stub bound, the cut and the compaction count as stored.
  std::tuple<std::uint64_t, std::uint64_t, std::uint32_t> stored() const {
    const WindowState w = task->window.get();
    return {w.stub_before, w.cut, w.compactions};
  }
  // The request's count as the planner estimates it, the reserve for `system` added.
  static std::uint64_t counted(const task_window::Planned& p, std::string_view system = "") {
    std::uint64_t tokens = rolling::text_tokens(system.size()) + 8192;
    for (const Message& m : p.messages) tokens += rolling::task::task_tokens(m);
    return tokens;
  }
};

TEST(TaskWindowBudget, FirstStepBudgetFromTheModelContext) {
  const struct {
    std::uint64_t context;
    std::uint64_t limit;
  } cases[] = {{200000, 64000}, {64000, 64000}, {63999, 63999}, {32000, 32000}, {1, 1}, {0, 64000}};
  for (const auto& c : cases) {
    WindowState expected;
    expected.limit = c.limit;
    expected.context = c.context;
    expected.factor_quarters = 4;
    EXPECT_EQ(task_window::initial(c.context), expected) << c.context;
  }
}

// A one-message conversation cannot be compacted, so it fits exactly when it is at most the high
// mark: 80 % of the budget scaled by the factor (quarters below 4 count as 4), less the reserve.
TEST_F(TaskWindow, HighMarkFollowsTheFactorAndTheReserve) {
  const struct {
    std::uint64_t limit;
    std::uint32_t quarters;
    std::string system;
    std::uint64_t high;
    std::uint64_t used;  // of a request at the high mark
  } cases[] = {
      {100000, 0, "", 71808, 80000},
      {100000, 3, "", 71808, 80000},
      {100000, 4, "", 71808, 80000},
      {100000, 5, "", 55808, 80000},
      {100000, 12, "", 18474, 79998},                   // scaled 33333, high 26666
      {100000, 4, std::string(401, 's'), 71707, 80000},  // 101 tokens of instructions
  };
  for (const auto& c : cases) {
    for (const std::uint64_t over : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << c.quarters << " quarters, " << c.system.size() << " bytes, +" << over);
      messages = {user(text_of_tokens(c.high + over))};
      budget(c.limit, c.quarters);
      task->window.with([](WindowState& w) {
        w.used = 1;
        w.used_measured = true;
      });
      const task_window::Planned p = plan(c.system);
      EXPECT_EQ(p.fits, over == 0);
      EXPECT_FALSE(p.note);
      EXPECT_EQ(p.tokens, c.high + over + rolling::text_tokens(c.system.size()) + 8192);
      const WindowState w = task->window.get();
      if (over == 0) {
        EXPECT_EQ(w.used, c.used);
      }
      EXPECT_FALSE(w.used_measured);
      EXPECT_EQ(w.limit, c.limit);
      EXPECT_EQ(w.factor_quarters, c.quarters);
      EXPECT_EQ(w.context, c.limit);
      EXPECT_EQ(w.compactions, 0u);
    }
  }
}

TEST_F(TaskWindow, StubsAloneWhenThatReachesTheLowMark) {
  runs(40, 6000);
  budget(105000);
  const task_window::Planned p = plan();
  EXPECT_EQ(stored(), std::make_tuple(32u, 0u, 1u));
  EXPECT_TRUE(p.fits);
  EXPECT_EQ(p.tokens, counted(p));
  EXPECT_EQ(p.note, "compacted the context (#1): old results before message 32 replaced by stubs that name "
                    "wm.jobs.result; the request is now ~" +
                        std::to_string(p.tokens) + " of a 105000-token budget");
  // The stubs name the run's job, or the ledger for a run that had none; the rest stay whole.
  ASSERT_EQ(p.messages.size(), messages.size());
  EXPECT_NE(text_of(p.messages[2]).find("wm.jobs.result(\"job-1\")"), std::string::npos);
  EXPECT_NE(text_of(p.messages[4]).find("the ledger lists the run"), std::string::npos);
  EXPECT_EQ(text_of(p.messages[34]), text_of(messages[34]));
  EXPECT_EQ(p.messages[0], messages[0]);
  EXPECT_EQ(task->ledger_cache.get().renders, 0u);
}

// A stub names the job of the first step with its run number, whether the steps' run numbers
// rise throughout or a later step repeats an earlier number.
TEST_F(TaskWindow, AStubNamesTheJobOfTheFirstStepOfItsRun) {
  const struct {
    std::string_view name;
    std::vector<int> again;  // run numbers of steps after the forty, each with another job
  } cases[] = {{"rising", {}},
               {"one run again", {5}},
               {"back to the start", {1, 3, 1}},
               // As many steps again as before: halving over all of them would miss the first ones.
               {"the first run forty times again", std::vector<int>(40, 1)}};
  int made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    task = reg.create("t" + std::to_string(20 + made++), "Collect the open tabs.", 1, false,
                      provenance::Origin::host(provenance::Surface::Chat));
    messages = {user(std::string(kOpening))};
    runs(40, 6000);
    for (int n : c.again) {
      registry::Step step;
      step.run = registry::StepRun{.label = "r" + std::to_string(n), .source = "return 0", .run_id = "job-again"};
      step.result = orvex_testing::json(R"({"ok":true,"result":0})");
      task->push_step(std::move(step));
    }
    budget(105000);
    const task_window::Planned p = plan();
    ASSERT_EQ(std::get<0>(stored()), 32u);
    for (int run : {1, 3, 5, 15}) {
      const std::string& stub = text_of(p.messages[2 * run]);
      EXPECT_NE(stub.find("wm.jobs.result(\"job-" + std::to_string(run) + "\")"), std::string::npos) << stub;
      EXPECT_EQ(stub.find("job-again"), std::string::npos) << stub;
    }
  }
}

// The stubs take their job ids from the runs the task notes as its steps arrive; a task rebuilt
// from stored steps notes them too, so it plans the very same request.
TEST_F(TaskWindow, ARestoredTaskPlansTheSameRequest) {
  runs(40, 6000);
  budget(105000);
  task->messages.set(messages);
  const WindowState start = task->window.get();
  checkpoint::Checkpoint cp = checkpoint::capture(*task);
  auto restored = registry::Task::restored("t7", "Collect the open tabs.", "uid-1", cp, messages,
                                           task->results.get(), task->steps(), reg.listeners(), clock);
  restored->window.set(start);
  const task_window::Planned live = task_window::plan(*task, "");
  const task_window::Planned again = task_window::plan(*restored, "");
  EXPECT_NE(text_of(again.messages[2]).find("wm.jobs.result(\"job-1\")"), std::string::npos);
  EXPECT_EQ(again.messages, live.messages);
  EXPECT_EQ(again.note, live.note);
  EXPECT_EQ(restored->window.get(), task->window.get());
}

TEST_F(TaskWindow, CutWithoutResultsLeftOutHasNoLedgerClause) {
  talk(21, 4000);
  messages.push_back(user("<answer>Only the work window.</answer> thanks"));
  talk(40, 4000);
  budget(80000);
  const task_window::Planned p = plan();
  EXPECT_EQ(stored(), std::make_tuple(0u, 32u, 1u));
  EXPECT_TRUE(p.fits);
  EXPECT_EQ(p.note, "compacted the context (#1): the first 32 messages left out, their pins kept; the request is now ~" +
                        std::to_string(p.tokens) + " of a 80000-token budget");
  // Message 32 is the person's, so the preface opens it.
  ASSERT_EQ(p.messages.size(), messages.size() - 32);
  const std::string& first = text_of(p.messages[0]);
  EXPECT_TRUE(first.starts_with(std::string(kOpeningPin) + "\n<answer>Only the work window.</answer>\n\n"
                                                            "<windowed-task count=\"32\">"))
      << first.substr(0, 400);
  EXPECT_TRUE(first.ends_with(text_of(messages[32])));
  EXPECT_EQ(task->ledger_cache.get(), (task_window::LedgerCache{.text = "", .upto = 0, .renders = 1}));
}

// Instructions above 60 % of the budget leave a low mark of 0: both bounds go as far as they can,
// and the request still does not fit.
TEST_F(TaskWindow, LargeReserveCompactsAsFarAsItCan) {
  runs(40, 6000);
  budget(20000);
  const std::string system(4 * 5808, 's');  // with the answer's share, 14000 of the 16000 high
  const task_window::Planned p = plan(system);
  // Stubs up to the second-to-last result; all but the last two messages left out.
  EXPECT_EQ(stored(), std::make_tuple(78u, 79u, 1u));
  EXPECT_FALSE(p.fits);
  EXPECT_EQ(p.tokens, counted(p, system));
  EXPECT_EQ(p.note, "compacted the context (#1): old results before message 78 replaced by stubs that name "
                    "wm.jobs.result; the first 79 messages left out, their pins kept; the ledger lists runs r1–r39; "
                    "the request is now ~" +
                        std::to_string(p.tokens) + " of a 20000-token budget");
  const std::vector<registry::Step> steps = task->steps();
  const task_window::LedgerCache cache = task->ledger_cache.get();
  EXPECT_EQ(cache.upto, 39u);
  EXPECT_EQ(cache.text, ledger::render(ledger::entries(steps), 39));
  // The preface stands alone before the kept reply, with the ledger of the left-out runs.
  ASSERT_EQ(p.messages.size(), 3u);
  EXPECT_NE(text_of(p.messages[0]).find(cache.text + "\n<windowed-task count=\"79\">"), std::string::npos);
  EXPECT_EQ(p.messages[1], messages[79]);
  EXPECT_EQ(p.messages[2], messages[80]);

  // Nothing moves on the next step: no note, the count stays, and the ledger is not rendered again,
  // even though the request is still over its budget.
  const task_window::Planned again = plan(system);
  EXPECT_FALSE(again.note);
  EXPECT_FALSE(again.fits);
  EXPECT_EQ(task->window.get().compactions, 1u);
  EXPECT_EQ(task->ledger_cache.get(), cache);
  EXPECT_EQ(again.messages, p.messages);
}

TEST_F(TaskWindow, CompactionsCountOnAcrossSteps) {
  talk(60, 4000);
  budget(80000);
  ASSERT_TRUE(plan().note);
  talk(40, 4000);
  const task_window::Planned p = plan();
  EXPECT_EQ(stored(), std::make_tuple(0u, 64u, 2u));
  EXPECT_TRUE(p.note && p.note->starts_with("compacted the context (#2): the first 64 messages left out"));
}

// Too few results to stub, too few messages to cut: an oversized request is sent as it is.
TEST_F(TaskWindow, ShortConversationsKeepWhatTheyCannotCompact) {
  const struct {
    std::string name;
    int runs;  // results of 6000 bytes right after the opening
    int talk;  // then messages of 40000 bytes
    std::uint64_t cut;
    bool fits;
  } cases[] = {
      {"one result", 1, 40, 41, false},  // cut as far as the last two messages
      {"two messages", 0, 1, 0, false},
      {"three messages", 1, 0, 1, true},  // the reply goes, the result stays
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    task = reg.create("t" + std::to_string(++n), "x", 1, false, provenance::Origin::host(provenance::Surface::Chat));
    messages = {user(std::string(kOpening) + std::string(40000, 'o'))};
    runs(c.runs, 6000);
    talk(c.talk, 40000);
    budget(20000);
    const task_window::Planned p = plan();
    EXPECT_EQ(stored(), std::make_tuple(0u, c.cut, c.cut > 0 ? 1u : 0u));
    EXPECT_EQ(p.fits, c.fits);
    EXPECT_EQ(p.note.has_value(), c.cut > 0);
  }
}

TEST(TaskWindowElements, MarkersInAndAround) {
  const struct {
    std::string_view text;
    std::vector<std::string_view> found;
  } cases[] = {
      {"<a>1</a> x <a>2</a>", {"<a>1</a>", "<a>2</a>"}},
      {"<a><a>1</a></a>", {"<a><a>1</a>"}},
      {"<a>1</a><a>2", {"<a>1</a>"}},  // an unclosed opening ends the search
      {"</a><a>1", {}},
      {"none", {}},
      {"<a></a>", {"<a></a>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(task_window::elements(c.text, "<a>", "</a>"), c.found) << c.text;
}

TEST(TaskWindowPins, OpeningAndLaterMessages) {
  const struct {
    std::string name;
    std::uint64_t index;
    Message message;
    std::optional<std::string> pin;
  } cases[] = {
      {"opening: loaded, brief, last task, in that order", 0,
       user(std::string(kOpening) + "\n<task id=\"t8\">Then close them.</task><loaded>later</loaded>"),
       "<loaded>wm.tabs: list, close</loaded>\n<brief id=\"b1\">Collect the open tabs.</brief>\n"
       "<task id=\"t8\">Then close them.</task>"},
      {"opening with a task line alone", 0, user("go\n<task id=\"t1\">Sort.</task>"), "<task id=\"t1\">Sort.</task>"},
      {"opening without any element", 0, user("<task>Sort.</task> <answer>no</answer>"), std::nullopt},
      {"loaded first keeps the whole text", 3,
       user("\n  <loaded>wm.mail: send</loaded>\n<answer>yes</answer>\n"),
       "<loaded>wm.mail: send</loaded>\n<answer>yes</answer>"},
      {"answers before promoted findings", 5,
       user("<promoted from=\"t2\" finding=\"f1\">Tab 3 is stale.</promoted> and <answer>A</answer> "
            "<answer>B</answer> <loaded>late</loaded>"),
       "<answer>A</answer>\n<answer>B</answer>\n<promoted from=\"t2\" finding=\"f1\">Tab 3 is stale.</promoted>"},
      {"a later text without pins", 2, user("<brief>x</brief><task id=\"t1\">y</task>"), std::nullopt},
      {"a reply has no pin", 0, assistant(std::string(kOpening)), std::nullopt},
      {"a later reply neither", 4, assistant("<answer>A</answer>"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(task_window::pin(c.index, c.message), c.pin) << c.name;

  const std::vector<Message> conversation{user(std::string(kOpening)), assistant("<answer>A</answer>"),
                                          user("<answer>A</answer>"), user("plain"), user("<loaded>x</loaded>")};
  const std::vector<task_window::Pin> got = task_window::pins(conversation);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].index, 0u);
  EXPECT_EQ(got[0].text, kOpeningPin);
  EXPECT_EQ(got[1].index, 2u);
  EXPECT_EQ(got[1].text, "<answer>A</answer>");
  EXPECT_EQ(got[2].index, 4u);
  EXPECT_EQ(got[2].text, "<loaded>x</loaded>");
}

TEST(TaskWindowTooLarge, MoreThanHalfTheBudget) {
  const std::string pinned = "<task id=\"t1\">" + std::string(100 - 21, 'p') + "</task>";  // 100 bytes, 25 tokens
  const struct {
    std::size_t system_bytes;
    bool with_pin;
    std::uint64_t limit;
    std::optional<std::uint64_t> tokens;  // reported when too large
  } cases[] = {
      {200, false, 100, std::nullopt},  // exactly half
      {201, false, 100, 51},
      {100, true, 100, std::nullopt},
      {100, true, 99, 50},  // 50 > 49.5
      {0, false, 0, std::nullopt},
      {1, false, 1, 1},
  };
  for (const auto& c : cases) {
    const std::vector<Message> conversation{user(c.with_pin ? pinned : "plain"), user("<answer>" + pinned + "x")};
    const std::optional<std::string> got =
        task_window::too_large(std::string(c.system_bytes, 's'), conversation, c.limit, "small-model");
    if (!c.tokens) {
      EXPECT_EQ(got, std::nullopt) << c.system_bytes << " " << c.limit;
      continue;
    }
    EXPECT_EQ(got, "this task's instructions are too large for small-model (" + std::to_string(*c.tokens) + " of a " +
                       std::to_string(c.limit) +
                       "-token budget before any work); split it, or pick a model with a larger context");
  }
}

constexpr std::string_view kReportNow =
    "This task's context is full and it cannot take another step. Write your <report> now, from what the ledger "
    "shows; put everything still to do in notDone. Do not write a <run>.";

TEST_F(TaskWindow, FinalRequestWithoutRuns) {
  messages.push_back(user("<answer>the work window</answer>"));
  task->messages.set(messages);
  EXPECT_EQ(task_window::final_request(*task),
            std::vector<Message>{user(std::string(kOpeningPin) + "\n<answer>the work window</answer>\n\n" +
                                      std::string(kReportNow))});
}

TEST_F(TaskWindow, FinalRequestCarriesTheLedgerOfEveryRun) {
  runs(3, 10);
  task->messages.set(messages);
  const std::vector<registry::Step> steps = task->steps();
  EXPECT_EQ(task_window::final_request(*task),
            std::vector<Message>{user(std::string(kOpeningPin) + "\n" + ledger::render(ledger::entries(steps)) +
                                      "\n" + std::string(kReportNow))});
}

}  // namespace
