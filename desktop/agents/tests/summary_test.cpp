#include "desktop/agents/summary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/agents/card.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"

namespace orvex_agents {
namespace {

using orvex_desktop_model::agent_status::AgentState;
using orvex_desktop_model::agent_status::Status;
using orvex_desktop_model::agent_status::WaitingOn;
using orvex_json::Value;

Value json(std::string_view text) {
  auto read = orvex_json::read(text);
  if (!read) throw std::invalid_argument("not JSON: " + std::string(text));
  return *read;
}
std::string text(const Value& value) { return orvex_json::to_string(value); }

Status status(AgentState state, std::string label, std::optional<std::string> reason = std::nullopt,
              std::optional<std::string> next = std::nullopt, std::optional<WaitingOn> waiting_on = std::nullopt) {
  return Status{.state = state, .label = std::move(label), .reason = std::move(reason), .task_stale = false,
                .next = std::move(next), .waiting_on = std::move(waiting_on)};
}
Status idle() { return status(AgentState::Idle, "Idle"); }
Status working() { return status(AgentState::Working, "Working"); }
Status needs_you() {
  return status(AgentState::Waiting, "Needs you", std::nullopt, "answer the permission card or question in its window");
}
Status error() { return status(AgentState::Error, "Error", "its CLI has exited"); }
Status waiting_on(std::string agent) {
  return status(AgentState::Waiting, "Waiting on agent", "Waiting on " + agent, std::nullopt,
                WaitingOn{.agent = agent, .label = "Needs you", .blocked = true});
}

struct SummaryCase {
  std::string_view what;
  std::vector<summary::Named> statuses;
  std::string_view json;
};

TEST(Summary, Goldens) {
  const SummaryCase cases[] = {
      {"no agents",
       {},
       R"({"total":0,"running":0,"waiting":0,"blocked":0,"idle":0,"topBlockers":[],"say":"No agents."})"},
      {"one idle agent",
       {{"fox", idle()}},
       R"({"total":1,"running":0,"waiting":0,"blocked":0,"idle":1,"topBlockers":[],)"
       R"("say":"1 agent: 0 running, 0 waiting on another agent, 0 blocked, 1 idle. Nothing is blocked."})"},
      {"five blocked: three are named, all are counted",
       {{"e", error()}, {"d", needs_you()}, {"c", error()}, {"b", needs_you()}, {"a", working()}, {"f", needs_you()}},
       R"({"total":6,"running":1,"waiting":0,"blocked":5,"idle":0,"topBlockers":[)"
       R"({"name":"c","label":"Error","blocker":"its CLI has exited","holdingUp":[]},)"
       R"({"name":"e","label":"Error","blocker":"its CLI has exited","holdingUp":[]},)"
       R"({"name":"b","label":"Needs you","blocker":"a permission card or question is waiting for you",)"
       R"("holdingUp":[],"next":"answer the permission card or question in its window"}],)"
       R"("say":"6 agents: 1 running, 0 waiting on another agent, 5 blocked, 0 idle. c: Error. e: Error. )"
       R"(b: Needs you; next: answer the permission card or question in its window."})"},
      {"holding up more agents comes before an error",
       {{"zed", error()}, {"amber", waiting_on("fox")}, {"fox", needs_you()}, {"milo", waiting_on("fox")}},
       R"({"total":4,"running":0,"waiting":2,"blocked":2,"idle":0,"topBlockers":[)"
       R"({"name":"fox","label":"Needs you","blocker":"a permission card or question is waiting for you",)"
       R"("holdingUp":["amber","milo"],"next":"answer the permission card or question in its window"},)"
       R"({"name":"zed","label":"Error","blocker":"its CLI has exited","holdingUp":[]}],)"
       R"("say":"4 agents: 0 running, 2 waiting on another agent, 2 blocked, 0 idle. fox: Needs you, holding up )"
       R"(amber, milo; next: answer the permission card or question in its window. zed: Error."})"},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text(summary::to_json(summary::summarize(c.statuses))), c.json);
  }
}

TEST(Summary, StalledBehindABlockedAgentCountsAsWaiting) {
  Status stalled = status(AgentState::Waiting, "Stalled", "no output", std::nullopt,
                          WaitingOn{.agent = "owl", .label = "Needs you", .blocked = true});
  Status alone = status(AgentState::Waiting, "Stalled", std::nullopt);
  const summary::Summary s = summary::summarize({{"fox", stalled}, {"kit", alone}, {"owl", needs_you()}});
  EXPECT_EQ(s.waiting, 1U);
  EXPECT_EQ(s.blocked, 2U);
  ASSERT_EQ(s.blockers.size(), 2U);
  EXPECT_EQ(s.blockers[0].name, "owl");  // it holds up fox
  EXPECT_EQ(s.blockers[0].holding_up, std::vector<std::string>{"fox"});
  EXPECT_EQ(s.blockers[1].blocker, "no progress in a running turn");
}

// The host's summary reads the status objects the cards answer.
TEST(Summary, FromStatusObjects) {
  auto host = orvex_testing::FakeInboxHost::make();
  const Value fox = card::status_value(*host, "fox", needs_you());
  const Value owl = card::status_value(*host, "owl", waiting_on("fox"));
  EXPECT_EQ(text(summary::summarize_values({{"fox", fox}, {"owl", owl}, {"kit", json("{}")}})),
            R"({"total":3,"running":0,"waiting":1,"blocked":1,"idle":1,"topBlockers":[)"
            R"({"name":"fox","label":"Needs you","blocker":"a permission card or question is waiting for you",)"
            R"("holdingUp":["owl"],"next":"answer the permission card or question in its window"}],)"
            R"("say":"3 agents: 0 running, 1 waiting on another agent, 1 blocked, 1 idle. fox: Needs you, holding )"
            R"(up owl; next: answer the permission card or question in its window."})");
}

// ---- the roster ----

constexpr std::string_view kParagraphs =
    "\n\nUse the `orvex` MCP tools to talk to them. `send_message` takes an address exactly as written above — an "
    "agent's own name, `amber`, not `Amber` and not `claude/amber`. `list_agents` gives the current list, which is "
    "worth calling before you send: this one was written when your session started and an agent opened since will "
    "not be in it. It also carries each agent's role, so it is how you decide who a piece of work belongs to."
    "\n\nThese tools are how you reach anybody. Claude Code's own subagent messaging talks to agents *you* spawned "
    "and cannot see the workbench's, so it will tell you nobody by that name is reachable — that is a different "
    "address space, not a missing agent."
    "\n\nWhen someone sends you an instruction, answer them with `send_message`. Printing to your terminal reaches "
    "nobody: whoever asked is in another window. Say when you are blocked, and when you are done, the same way — "
    "that is what is kept in the workbench history."
    "\n\nTalk to other agents only by `send_message`, never by typing into their terminals: a message is queued "
    "until they are free and recorded where everyone can see it. A follow-up is another message; do not restart an "
    "agent to change what it is doing.";

TEST(Roster, AloneWithTheWorkbenchsOwnParties) {
  auto host = orvex_testing::FakeInboxHost::make();
  host->set_installed({json(R"({"id": "claude", "name": "Claude Code", "agent": {"help": "writes code"}})")});
  host->add_instance({.name = "fox", .agent = "fox", .package_id = "claude", .window_id = "w1"}, "ws1");
  EXPECT_EQ(roster::roster_for(*host, "fox"),
            "You are `fox` in an Orvex workbench, and you are not alone in it.\n\n"
            "Others you can reach right now:\n"
            "- `system` — the workbench assistant\n"
            "- `console` — the person at the console" +
                std::string(kParagraphs));
}

TEST(Roster, RolesAndTheOthers) {
  const Value rows = json(R"([
    {"address":"fox","kind":"instance","role":"  review\n  the   code ","help":"writes code"},
    {"address":"claude","kind":"package","help":"writes code"},
    {"address":"owl","kind":"instance","role":"  test\n\n  it   all ","help":"writes code"},
    {"address":"kit","kind":"instance","role":"   ","help":"  draws\tpictures "},
    {"address":"elk","kind":"instance","role":null,"help":null},
    {"address":7,"kind":"instance","help":"no address"}
  ])");
  EXPECT_EQ(roster::roster_of(rows, "fox"),
            "You are `fox` in an Orvex workbench, and you are not alone in it.\n\n"
            "Your role here is:\n\nreview\n  the   code\n\n"
            "Stay within it. Work that falls outside your role is not yours to do alone — hand it to whichever agent "
            "below it belongs to, using `send_message`, rather than taking it on yourself.\n\n"
            "Others you can reach right now:\n"
            "- `owl` — test it all\n"
            "- `kit` — draws pictures\n"
            "- `elk`" +
                std::string(kParagraphs));
  // Without a role of its own the list follows the first paragraph directly; alone, nobody is listed.
  EXPECT_EQ(roster::roster_of(json(R"([{"address":"owl","kind":"instance","role":" "}])"), "owl"),
            "You are `owl` in an Orvex workbench, and you are not alone in it.\n\n"
            "Others you can reach right now:\n- (nobody else yet)" +
                std::string(kParagraphs));
  EXPECT_EQ(roster::roster_of(json("{}"), "owl"), roster::roster_of(json("[]"), "owl"));
}

}  // namespace
}  // namespace orvex_agents
