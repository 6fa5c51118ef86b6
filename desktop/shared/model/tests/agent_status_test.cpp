#include "desktop/shared/model/agent_status.h"

#include <gtest/gtest.h>

#include <limits>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_desktop_model::agent_status {
namespace {

using enum AgentState;

// ---------------------------------------------------------------------------------------------
// JSON form.

SelfStatus full_report() {
  return SelfStatus{"fix the login form", ReportedState::Blocked, "needs the API key", "wt-4", "amber",
                    1'700'000'000'123};
}

Status full_status() {
  return Status{Waiting, "Waiting on agent", "Waiting on amber: Needs you",
                true,    "unblock amber",    WaitingOn{"amber", "Needs you", true}};
}

TEST(AgentStatusJson, MinimalForms) {
  EXPECT_EQ(orvex_json::to_json(WindowCard{}), R"({"lines":[]})");
  EXPECT_EQ(orvex_json::to_json(Status{Idle, "Idle", std::nullopt, false, std::nullopt, std::nullopt}),
            R"({"state":"idle","label":"Idle","taskStale":false})");
  // A report from before the epoch keeps its sign.
  SelfStatus report;
  report.state = ReportedState::Done;
  report.at_ms = -5;
  EXPECT_EQ(orvex_json::to_json(report), R"({"state":"done","atMs":-5})");
}

TEST(AgentStatusJson, FullCardWrittenAndReadBack) {
  const WindowCard card{{"Building", "2 of 5 done"}, Waiting, full_report(), UpstreamCard{"amber", full_status()}};
  const std::string json =
      R"({"lines":["Building","2 of 5 done"],"state":"waiting",)"
      R"("task":{"task":"fix the login form","state":"blocked","note":"needs the API key","ticket":"wt-4",)"
      R"("waitingOn":"amber","atMs":1700000000123},)"
      R"("upstream":{"agent":"amber","status":{"state":"waiting","label":"Waiting on agent",)"
      R"("reason":"Waiting on amber: Needs you","taskStale":true,"next":"unblock amber",)"
      R"("waitingOn":{"agent":"amber","label":"Needs you","blocked":true}}}})";
  EXPECT_EQ(orvex_json::to_json(card), json);
  EXPECT_EQ(orvex_json::to_value(card), *orvex_json::read(json));
  auto back = orvex_json::from_text<WindowCard>(json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, card);

  auto minimal = orvex_json::from_text<WindowCard>(R"({"lines":[],"state":null,"task":null,"other":[1]})");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_EQ(*minimal, WindowCard{});
}

TEST(AgentStatusJson, OlderWaitingReportReadsAsDone) {
  auto report = orvex_json::from_text<SelfStatus>(R"({"state":"waiting","atMs":7})");
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_EQ(report->state, ReportedState::Done);
  EXPECT_EQ(orvex_json::to_json(*report), R"({"state":"done","atMs":7})");
}

template <class T>
std::string refusal(std::string_view text) {
  auto r = orvex_json::from_text<T>(text);
  return r ? "read" : r.error().to_string();
}

TEST(AgentStatusJson, Refusals) {
  struct Case {
    std::string (*read)(std::string_view);
    std::string text;
    std::string error;
  } cases[] = {
      {refusal<SelfStatus>, R"({"atMs":1})", "missing field `state` at line 1 column 10"},
      {refusal<SelfStatus>, R"({"state":"done"})", "missing field `atMs` at line 1 column 16"},
      {refusal<SelfStatus>, R"({"state":"paused","atMs":1})",
       "unknown variant `paused`, expected one of `working`, `blocked`, `done`, `waiting` at line 1 column 17"},
      {refusal<SelfStatus>, R"({"state":{"done":null},"atMs":1})",
       "invalid type: map, expected a string at line 1 column 9"},
      {refusal<SelfStatus>, R"({"state":"done","atMs":1.5})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 26"},
      {refusal<SelfStatus>, R"({"state":"done","atMs":1,"note":"a","note":"b"})",
       "duplicate field `note` at line 1 column 42"},
      {refusal<Status>, R"({"state":"Working","label":"Working","taskStale":false})",
       "unknown variant `Working`, expected one of `working`, `idle`, `waiting`, `error` at line 1 column 18"},
      {refusal<Status>, R"({"state":"idle","label":"Idle","taskStale":"no"})",
       R"(invalid type: string "no", expected a boolean at line 1 column 47)"},
      {refusal<Status>, R"({"state":"idle","label":null,"taskStale":false})",
       "invalid type: null, expected a string at line 1 column 28"},
      {refusal<Status>, R"({"state":"idle","label":"Idle"})", "missing field `taskStale` at line 1 column 31"},
      {refusal<Status>, R"({"state":"idle","label":"Idle","taskStale":false,"waitingOn":{"agent":"a","label":"l"}})",
       "missing field `blocked` at line 1 column 86"},
      {refusal<WindowCard>, R"({"state":"idle"})", "missing field `lines` at line 1 column 16"},
      {refusal<WindowCard>, R"({"lines":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 15"},
      {refusal<WindowCard>, R"({"lines":[],"upstream":{"agent":"amber"}})",
       "missing field `status` at line 1 column 40"},
      {refusal<WindowCard>, R"("Working")",
       R"(invalid type: string "Working", expected struct WindowCard at line 1 column 9)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.error) << c.text;
}

TEST(AgentStatusEquality, EveryFieldCounts) {
  WindowCard a{{"line"}, std::nullopt, full_report(), std::nullopt};
  WindowCard b = a;
  EXPECT_EQ(a, b);
  b.task->at_ms += 1;
  EXPECT_NE(a, b);
  EXPECT_EQ((WindowCard{{"x"}, std::nullopt, std::nullopt, std::nullopt}),
            (WindowCard{{"x"}, std::nullopt, std::nullopt, std::nullopt}));
  Status s = full_status();
  s.waiting_on->blocked = false;
  EXPECT_NE(s, full_status());
}

TEST(AgentState, ParseTakesExactlyTheFourWords) {
  struct Case {
    std::string_view word;
    std::optional<AgentState> state;
  } cases[] = {
      {"working", Working}, {"idle", Idle}, {"waiting", Waiting}, {"error", Error}, {"Working", {}},
      {" idle", {}},        {"", {}},       {"blocked", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_agent_state(c.word), c.state) << '"' << c.word << '"';
}

// ---------------------------------------------------------------------------------------------
// Consolidation.

constexpr std::int64_t kNow = 10'000'000;

// The facts about one agent window, set one at a time; the time is `kNow` unless set.
class Facts {
 public:
  Facts() { s_.now_ms = kNow; }
  Facts& health(std::string word, std::optional<std::string> reason = std::nullopt) {
    s_.health = std::move(word);
    s_.health_reason = std::move(reason);
    return *this;
  }
  Facts& advice(std::string text) {
    s_.advice = std::move(text);
    return *this;
  }
  Facts& report(ReportedState state, std::int64_t at_ms, std::optional<std::string> note = std::nullopt) {
    SelfStatus r;
    r.state = state;
    r.note = std::move(note);
    r.at_ms = at_ms;
    s_.self_report = std::move(r);
    return *this;
  }
  // Waits on "amber", whose status has this state, label and next step.
  Facts& upstream(AgentState state, std::string label, std::optional<std::string> next = std::nullopt) {
    s_.upstream =
        UpstreamCard{"amber", Status{state, std::move(label), std::nullopt, false, std::move(next), std::nullopt}};
    return *this;
  }
  Facts& now(std::int64_t ms) {
    s_.now_ms = ms;
    return *this;
  }
  Facts& activity(AgentState state) {
    s_.activity = state;
    return *this;
  }
  Facts& needs_person() {
    s_.needs_person = true;
    return *this;
  }
  operator StatusSignals() const { return s_; }

 private:
  StatusSignals s_;
};

TEST(Consolidate, FactsFirstThenTheAgentsReport) {
  using R = ReportedState;
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const std::string restart = "open its window to read the error, then restart it";
  const std::string interrupt = "interrupt it (Esc); if it still does not move, restart it";
  const std::string answer = "answer the permission card or question in its window";
  const std::string go_on = "give it what it asks for, then tell it to go on";
  const Status idle{Idle, "Idle", std::nullopt, false, std::nullopt, std::nullopt};
  const Status working{Working, "Working", std::nullopt, false, std::nullopt, std::nullopt};
  struct Case {
    std::string_view name;
    StatusSignals in;
    Status out;
  } cases[] = {
      {"wedged outranks a working terminal",
       Facts().health("wedged", "no answer for 60 s").activity(Working),
       {Error, "Error", "no answer for 60 s", false, restart, std::nullopt}},
      {"unreachable without a reason, advice trimmed",
       Facts().health("unreachable").advice("  start it again \n"),
       {Error, "Error", std::nullopt, false, "start it again", std::nullopt}},
      {"activity error", Facts().activity(Error), {Error, "Error", std::nullopt, false, restart, std::nullopt}},
      {"blank advice falls back",
       Facts().advice(" \t").activity(Error),
       {Error, "Error", std::nullopt, false, restart, std::nullopt}},
      {"needs the person outranks stalled; advice ignored",
       Facts().health("stalled").advice("wait").needs_person(),
       {Waiting, "Needs you", std::nullopt, false, answer, std::nullopt}},
      {"activity waiting",
       Facts().activity(Waiting),
       {Waiting, "Needs you", std::nullopt, false, answer, std::nullopt}},
      {"rate limited without a reason",
       Facts().health("rate_limited"),
       {Waiting, "Rate limited", "provider rate limit", false, "wait or switch model", std::nullopt}},
      {"rate limited with reason and advice",
       Facts().health("rate_limited", "429").advice("switch to the small model"),
       {Waiting, "Rate limited", "429", false, "switch to the small model", std::nullopt}},
      {"stalled",
       Facts().health("stalled").activity(Idle),
       {Waiting, "Stalled", std::nullopt, false, interrupt, std::nullopt}},
      {"other health words count as healthy", Facts().health("degraded", "slow").activity(Idle), idle},
      {"working terminal hides the upstream", Facts().upstream(Waiting, "Needs you").activity(Working), working},
      {"upstream working",
       Facts().upstream(Working, "Working").activity(Idle),
       {Waiting, "Waiting on agent", "Waiting on amber: Working", false, "none yet: amber is working on it",
        WaitingOn{"amber", "Working", false}}},
      {"upstream idle",
       Facts().upstream(Idle, "Idle"),
       {Waiting, "Waiting on agent", "Waiting on amber: Idle", false, "ask amber for its result; it is idle",
        WaitingOn{"amber", "Idle", false}}},
      {"upstream needs the person, with its next step",
       Facts().upstream(Waiting, "Needs you", answer),
       {Waiting, "Waiting on agent", "Waiting on amber: Needs you", false, "unblock amber: " + answer,
        WaitingOn{"amber", "Needs you", true}}},
      {"upstream in error without a next step",
       Facts().upstream(Error, "Error"),
       {Waiting, "Waiting on agent", "Waiting on amber: Error", false, "unblock amber",
        WaitingOn{"amber", "Error", true}}},
      {"upstream itself waiting on an agent",
       Facts().upstream(Waiting, "Waiting on agent"),
       {Waiting, "Waiting on agent", "Waiting on amber: Waiting on agent", false, "unblock amber",
        WaitingOn{"amber", "Waiting on agent", false}}},
      {"stalled keeps the upstream it waits on",
       Facts().health("stalled").upstream(Waiting, "Needs you"),
       {Waiting, "Stalled", std::nullopt, false, interrupt, WaitingOn{"amber", "Needs you", true}}},
      {"error keeps the upstream; the next step is its own",
       Facts().upstream(Idle, "Idle").activity(Error),
       {Error, "Error", std::nullopt, false, restart, WaitingOn{"amber", "Idle", false}}},
      {"blocked with a note",
       Facts().report(R::Blocked, kNow, "  needs the API key"),
       {Waiting, "Blocked", "  needs the API key", false, go_on, std::nullopt}},
      {"blocked with a blank note", Facts().report(R::Blocked, kNow, " \u3000\n").activity(Idle), idle},
      {"blocked without a note", Facts().report(R::Blocked, kNow), idle},
      {"working report exactly 15 minutes old", Facts().report(R::Working, kNow - 900'000), working},
      {"working report a millisecond older",
       Facts().report(R::Working, kNow - 900'001),
       {Idle, "Idle", std::nullopt, true, std::nullopt, std::nullopt}},
      {"fresh working report, idle terminal", Facts().report(R::Working, kNow).activity(Idle), idle},
      {"old working report, working terminal", Facts().report(R::Working, 0).activity(Working), working},
      {"old working report, stalled",
       Facts().health("stalled").report(R::Working, 0),
       {Waiting, "Stalled", std::nullopt, true, interrupt, std::nullopt}},
      {"report from the far past",
       Facts().report(R::Working, kMin),
       {Idle, "Idle", std::nullopt, true, std::nullopt, std::nullopt}},
      {"report from the far future", Facts().report(R::Working, kMax).now(-2), working},
      {"done report", Facts().report(R::Done, kNow), idle},
      {"nothing known", Facts(), idle},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_json::to_json(consolidate(c.in)), orvex_json::to_json(c.out)) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Judgements on a status.

TEST(StatusJudgements, AttentionWaitingBlockerAndHeadline) {
  const std::string restart = "open its window to read the error, then restart it";
  struct Case {
    Status status;
    bool needs_attention;
    bool waits_on_agent;
    std::optional<std::string> blocker;
    std::optional<std::string> headline;
  } cases[] = {
      {{Idle, "Idle", std::nullopt, true, std::nullopt, std::nullopt}, false, false, std::nullopt, std::nullopt},
      {{Working, "Working", "reason", false, "next", std::nullopt}, false, false, std::nullopt, std::nullopt},
      {{Waiting, "Stalled", std::nullopt, false, std::nullopt, std::nullopt},
       true,
       false,
       "no progress in a running turn",
       "Stalled: no progress in a running turn. Next: " + restart},
      {{Waiting, "Stalled", std::nullopt, false, "interrupt it", WaitingOn{"amber", "Needs you", true}},
       true,
       true,
       "no progress in a running turn",
       "Stalled: no progress in a running turn. Next: interrupt it"},
      {{Waiting, "Stalled", std::nullopt, false, std::nullopt, WaitingOn{"amber", "Working", false}},
       true,
       false,
       "no progress in a running turn",
       "Stalled: no progress in a running turn. Next: " + restart},
      {{Waiting, "Waiting on agent", "Waiting on amber: Needs you", false, "unblock amber", std::nullopt},
       false,
       true,
       std::nullopt,
       "Waiting on amber: Needs you. Next: unblock amber"},
      {{Waiting, "Waiting on agent", std::nullopt, false, std::nullopt, std::nullopt},
       false,
       true,
       std::nullopt,
       "Waiting on agent"},
      {{Waiting, "Needs you", std::nullopt, false, "answer the card", std::nullopt},
       true,
       false,
       "a permission card or question is waiting for you",
       "Needs you: a permission card or question is waiting for you. Next: answer the card"},
      {{Error, "Error", "  exit status 1\n", false, std::nullopt, std::nullopt},
       true,
       false,
       "exit status 1",
       "Error: exit status 1. Next: " + restart},
      {{Error, "Error", " ", false, "restart", std::nullopt},
       true,
       false,
       "its process reported an error",
       "Error: its process reported an error. Next: restart"},
      {{Waiting, "Blocked", "needs the key", false, "give it the key", std::nullopt},
       true,
       false,
       "needs the key",
       "Blocked: needs the key. Next: give it the key"},
      {{Waiting, "Rate limited", "provider rate limit", false, "wait or switch model", std::nullopt},
       true,
       false,
       "provider rate limit",
       "Rate limited: provider rate limit. Next: wait or switch model"},
  };
  for (const Case& c : cases) {
    const std::string name = orvex_json::to_json(c.status);
    EXPECT_EQ(c.status.needs_attention(), c.needs_attention) << name;
    EXPECT_EQ(c.status.waits_on_agent(), c.waits_on_agent) << name;
    EXPECT_EQ(blocker(c.status), c.blocker) << name;
    EXPECT_EQ(headline(c.status), c.headline) << name;
  }
}

}  // namespace
}  // namespace orvex_desktop_model::agent_status
