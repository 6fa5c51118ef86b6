#include "desktop/agents/routing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_agents::routing {
namespace {

using orvex_json::Value;
namespace code = orvex_wm_types::error::code;

const orvex_clock::WallTime kNow = orvex_clock::read_rfc3339("2026-12-31T12:00:00Z").value();

Value json(std::string_view text) {
  auto value = orvex_json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}

Instance agent(std::string name, std::string window, std::optional<std::string> role = std::nullopt,
               std::string package = "claude") {
  return Instance{.name = name, .agent = name, .package_id = std::move(package), .window_id = std::move(window),
                  .role = std::move(role)};
}

Place place(std::string id, std::string name, std::optional<Brief> brief = std::nullopt) {
  return Place{.id = std::move(id), .name = std::move(name), .brief = std::move(brief)};
}

Brief brief(std::string id, std::string title, std::optional<std::string> ticket = std::nullopt) {
  return Brief{.work_item_id = std::move(id), .title = std::move(title), .ticket = std::move(ticket)};
}

// A desktop of agent windows, their workspaces and the workspaces of the settings; packages run
// for the workspaces (or windows) listed in `served`.
struct Desk {
  std::vector<Instance> instances;
  std::map<std::string, std::string> window_workspace;
  std::vector<Place> places;
  std::vector<std::string> served;  // workspace or window ids that a package instance serves

  std::vector<Seat> seats() const {
    const Lookups lookups{
        .workspace_of = [this](std::string_view window) -> std::optional<std::string> {
          auto found = window_workspace.find(std::string(window));
          if (found == window_workspace.end()) return std::nullopt;
          return found->second;
        },
        .served =
            [this](std::string_view, const At& at) {
              const std::string& id = std::holds_alternative<At::Workspace>(at.place)
                                          ? std::get<At::Workspace>(at.place).id
                                          : std::get<At::Window>(at.place).id;
              return std::ranges::find(served, id) != served.end();
            },
    };
    return seat(instances, places, lookups);
  }
};

// ws-1 works on T-7 with zed and amy; ws-2 has no active work item; bob is in no workspace.
Desk two_on_t7() {
  return Desk{
      .instances = {agent("zed", "w1", "Lead reviewer"), agent("amy", "w2"), agent("bob", "w3"),
                    agent("kim", "w4", "builder")},
      .window_workspace = {{"w1", "ws-1"}, {"w2", "ws-1"}, {"w4", "ws-2"}},
      .places = {place("ws-1", "Billing", brief("wt-1", "Fix the invoice", "T-7")), place("ws-2", "Docs")},
      .served = {"ws-1"},
  };
}

Expect expect(std::optional<std::string> ticket, std::optional<std::string> workspace = std::nullopt,
              std::optional<std::string> window = std::nullopt, std::optional<std::string> role = std::nullopt) {
  return Expect{.ticket = std::move(ticket), .workspace_id = std::move(workspace), .window_id = std::move(window),
                .role = std::move(role)};
}

std::string identity(std::string_view address) { return std::string(address); }

TEST(RoutingBrief, NamesItsIdTicketOrAWholeWordOfItsTitle) {
  struct Case {
    const char* title;
    const char* term;
    bool named;
  };
  const Case cases[] = {
      {"Fix T-70 only", "T-7", false},
      {"Fix T-7.", "T-7", true},
      {"Fix t-7 now", "T-7", true},
      {"xT-7 then T-7", "T-7", true},  // a first occurrence that fails the boundary does not stop the search
      {"AT-7B", "T-7", false},
      {"Invoice", "  invoice  ", true},
      {"Invoice", "   ", false},
      {"Anything", "WT-9", true},  // the work item id, case ignored
      {"Anything", "abc-1", true},  // the ticket, case ignored
  };
  const Brief b = brief("wt-9", "", "ABC-1");
  for (const Case& c : cases) {
    Brief with = b;
    with.title = c.title;
    EXPECT_EQ(with.names(c.term), c.named) << c.title << " / " << c.term;
  }
}

TEST(RoutingSeats, AreSortedAndKnowTheirWorkspaceAndWhetherTheyAreServed) {
  Desk desk = two_on_t7();
  desk.instances.push_back(agent("eve", "w5"));
  desk.window_workspace["w5"] = "ws-9";  // deleted from the settings
  desk.served.push_back("w3");           // bob's own window is served
  const std::vector<Seat> seats = desk.seats();
  ASSERT_EQ(seats.size(), 5u);
  std::vector<std::string> names;
  for (const Seat& s : seats) names.push_back(s.instance.name);
  EXPECT_EQ(names, (std::vector<std::string>{"amy", "bob", "eve", "kim", "zed"}));

  EXPECT_EQ(seats[0].summary(), "amy is in ws-1, on T-7");
  EXPECT_TRUE(seats[0].served);
  EXPECT_EQ(seats[1].summary(), "bob is in no workspace, with no active work item");
  EXPECT_TRUE(seats[1].workspace_known);
  EXPECT_TRUE(seats[1].served) << "a window in no workspace is served at its window";
  EXPECT_EQ(seats[2].summary(), "eve is in ws-9, which the settings no longer have, with no active work item");
  EXPECT_FALSE(seats[2].workspace_known);
  EXPECT_FALSE(seats[2].served);
  EXPECT_EQ(seats[3].summary(), "kim is in ws-2, with no active work item");
  EXPECT_EQ(seats[3].workspace_name, "Docs");
}

TEST(RoutingRecipient, ATicketHeldByTwoIsAmbiguousWithBothSummariesInNameOrder) {
  const Desk desk = two_on_t7();
  auto got = recipient([&] { return desk.seats(); }, identity, "", expect("t-7"), kNow);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, code::ambiguous);
  EXPECT_EQ(got.error().message,
            "2 agents are on t-7: amy is in ws-1, on T-7; zed is in ws-1, on T-7. Which one is meant is not something "
            "this can decide — address one of them by name, or narrow with the workspace or window it works in.");
}

TEST(RoutingRecipient, FindsTheOneAgentOnATicketOrSaysWhyNot) {
  Desk desk = two_on_t7();
  desk.instances.erase(desk.instances.begin() + 1);  // amy leaves
  auto one = recipient([&] { return desk.seats(); }, identity, "  ", expect(" T-7 "), kNow);
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(one->name, "zed");
  ASSERT_TRUE(one->routing.has_value());
  EXPECT_EQ(orvex_json::to_string(*one->routing),
            R"({"address":"zed","packageId":"claude","workspaceId":"ws-1","workspaceName":"Billing","windowId":"w1",)"
            R"("role":"Lead reviewer","ticket":"T-7","brief":"Fix the invoice","workItemId":"wt-1","served":true,)"
            R"("resolvedAt":"2026-12-31T12:00:00Z"})");

  auto none = recipient([&] { return desk.seats(); }, identity, "", expect("T-70"), kNow);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code, code::not_found);
  EXPECT_TRUE(none.error().message.starts_with("no live agent is on T-70. ")) << none.error().message;

  for (const std::optional<Expect>& blank : {std::optional<Expect>(), std::optional(expect("  "))}) {
    bool read = false;
    auto refused = recipient(
        [&] {
          read = true;
          return desk.seats();
        },
        identity, "", blank, kNow);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, code::invalid_args);
    EXPECT_FALSE(read) << "a message without recipient or ticket is refused before the table is read";
  }
}

TEST(RoutingRecipient, AnAddressIsSpeltAsItsAgentAndNeedsNoTableWithoutExpectations) {
  const Desk desk = two_on_t7();
  bool read = false;
  auto got = recipient(
      [&] {
        read = true;
        return desk.seats();
      },
      [](std::string_view) { return std::string("Zed"); }, "zed", expect(std::nullopt), kNow);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->name, "Zed");
  EXPECT_FALSE(got->routing.has_value());
  EXPECT_FALSE(read);
}

TEST(RoutingJustify, RefusesWhatTheAgentIsNot) {
  Desk desk = two_on_t7();
  desk.instances.push_back(agent("kim", "w6"));  // a second window named kim
  const std::vector<Seat> seats = desk.seats();
  struct Case {
    const char* name;
    const char* agent;
    Expect expect;
    std::string_view code;
    std::string message;
  };
  const Case cases[] = {
      {"blank workspace is compared", "zed", expect(std::nullopt, "  "), code::wrong_recipient,
       "zed works in ws-1, not in . A workspace id is reused when a workspace is deleted and another is created, so "
       "an id remembered from earlier names whatever holds it now."},
      {"other workspace, agent in none", "bob", expect(std::nullopt, "ws-1"), code::wrong_recipient,
       "bob works in no workspace, not in ws-1. A workspace id is reused when a workspace is deleted and another is "
       "created, so an id remembered from earlier names whatever holds it now."},
      {"other window", "zed", expect(std::nullopt, std::nullopt, "w9"), code::wrong_recipient,
       "zed draws in w1, not in w9. A relaunched agent gets a new window; the address is what survives that, not "
       "the window id."},
      {"role not mentioned", "zed", expect(std::nullopt, std::nullopt, std::nullopt, "builder"),
       code::wrong_recipient, "zed's role does not mention \"builder\". Its role is: Lead reviewer"},
      {"role unset", "amy", expect(std::nullopt, std::nullopt, std::nullopt, "builder"), code::wrong_recipient,
       "amy's role does not mention \"builder\". Its role is: unset — this agent was never given one"},
      {"ticket held by another", "bob", expect("T-7"), code::wrong_recipient,
       "bob is in no workspace, with no active work item, so it is not the agent to instruct about T-7. 2 agents "
       "are: amy is in ws-1, on T-7; zed is in ws-1, on T-7. Pick one deliberately."},
      {"not live, with ticket", "ghost", expect(" T-8 "), code::wrong_recipient,
       "\"ghost\" is not a live agent, so it cannot be the one on T-8. No live agent is on T-8 at all — "
       "`wm.agents.routing()` is the whole current table."},
      {"not live", "ghost", expect(std::nullopt, "ws-1"), code::wrong_recipient,
       "\"ghost\" is not a live agent, so nothing about it can be checked. `wm.agents.routing()` lists who is "
       "working what."},
      {"two windows", "kim", expect(std::nullopt, "ws-2"), code::ambiguous,
       "\"kim\" answers in 2 windows at once (w4 in ws-2, w6 in no workspace). An address that resolves two ways is "
       "not an address; close or rename the stale window before instructing this one."},
  };
  for (const Case& c : cases) {
    auto got = justify(seats, c.agent, c.expect, kNow);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().code, c.code) << c.name;
    EXPECT_EQ(got.error().message, c.message) << c.name;
  }
}

TEST(RoutingJustify, PassesWhatTheAgentIs) {
  const std::vector<Seat> seats = two_on_t7().seats();
  struct Case {
    const char* name;
    const char* agent;
    std::optional<Expect> expect;
    bool record;
  };
  const Case cases[] = {
      {"no expectation", "ghost", std::nullopt, false},
      {"four absent fields", "ghost", expect(std::nullopt), false},
      {"role in other case", "zed", expect(std::nullopt, std::nullopt, std::nullopt, "Review"), true},
      {"blank role is not checked", "amy", expect(std::nullopt, std::nullopt, std::nullopt, "  "), true},
      {"everything", "zed", expect("t-7", " ws-1 ", "w1", "LEAD"), true},
  };
  for (const Case& c : cases) {
    auto got = justify(seats, c.agent, c.expect, kNow);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
    EXPECT_EQ(got->has_value(), c.record) << c.name;
  }
}

TEST(RoutingTable, ListsWorkspacesUnroutedSeatsAndProblems) {
  Desk desk = two_on_t7();
  desk.instances.push_back(agent("eve", "w5"));
  desk.window_workspace["w5"] = "ws-9";
  desk.instances.push_back(agent("kim", "w6"));
  const Value got = table(desk.seats(), desk.places, std::string("ws-2"), Value(nullptr), kNow);
  const Value want = json(R"({
    "collectedAt": "2026-12-31T12:00:00Z", "activeWorkspace": "ws-2",
    "entries": [
      {"workspaceId": "ws-1", "workspaceName": "Billing", "active": false, "ticket": "T-7", "brief": "Fix the invoice",
       "workItemId": "wt-1", "agents": [
         {"address": "amy", "packageId": "claude", "windowId": "w2", "role": null, "served": true},
         {"address": "zed", "packageId": "claude", "windowId": "w1", "role": "Lead reviewer", "served": true}],
       "verdict": "ambiguous"},
      {"workspaceId": "ws-2", "workspaceName": "Docs", "active": true, "ticket": null, "brief": null,
       "workItemId": null, "agents": [
         {"address": "kim", "packageId": "claude", "windowId": "w4", "role": "builder", "served": false}],
       "verdict": "one"}],
    "unrouted": [
      {"address": "bob", "workspaceId": null, "windowId": "w3", "why": "noWorkspace"},
      {"address": "eve", "workspaceId": "ws-9", "windowId": "w5", "why": "unknownWorkspace"},
      {"address": "kim", "workspaceId": "ws-2", "windowId": "w4", "why": "noWorkItem"},
      {"address": "kim", "workspaceId": null, "windowId": "w6", "why": "noWorkspace"}],
    "problems": [
      {"code": "unknownWorkspace", "address": "eve", "workspaceId": "ws-9",
       "message": "this agent's window names a workspace the settings no longer have; it holds no ticket until it is moved to one that exists"},
      {"code": "duplicateAddress", "address": "kim", "windows": 2,
       "message": "more than one open window answers to this name, so the address does not say which agent a message would reach"}]
  })");
  EXPECT_EQ(orvex_json::to_pretty_string(got), orvex_json::to_pretty_string(want));
}

TEST(RoutingTable, FiltersLimitEntriesButNeverUnroutedOrProblems) {
  Desk desk = two_on_t7();
  desk.instances.push_back(agent("eve", "w5"));
  desk.window_workspace["w5"] = "ws-9";
  const std::vector<Seat> seats = desk.seats();
  auto workspaces_of = [](const Value& answer) {
    std::vector<std::string> ids;
    for (const Value& entry : answer.find("entries")->as_array()) ids.push_back(entry.find("workspaceId")->as_string());
    return ids;
  };
  struct Case {
    const char* args;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {R"({"address": "nobody"})", {}},
      {R"({"address": "bob"})", {}},  // an agent in no workspace has no entries
      {R"({"address": "kim"})", {"ws-2"}},
      {R"({"ticket": "t-7"})", {"ws-1"}},
      {R"({"ticket": "T-70"})", {}},
      {R"({"workspaceId": "ws-2"})", {"ws-2"}},
      {R"("T-7")", {"ws-1", "ws-2"}},  // not an object: no filter
      {R"({"ticket": 7})", {"ws-1", "ws-2"}},
  };
  for (const Case& c : cases) {
    const Value answer = table(seats, desk.places, std::nullopt, json(c.args), kNow);
    EXPECT_EQ(workspaces_of(answer), c.entries) << c.args;
    EXPECT_EQ(answer.find("unrouted")->as_array().size(), 3u) << c.args;
    EXPECT_EQ(answer.find("problems")->as_array().size(), 1u) << c.args;
    EXPECT_TRUE(answer.find("activeWorkspace")->is_null());
  }
}

TEST(RoutingPlace, TakesTheActiveWorkItemAndDropsABlankTicket) {
  orvex_desktop_model::Workspace ws;
  ws.id = "ws-1";
  ws.name = "Billing";
  EXPECT_EQ(place_of(ws), place("ws-1", "Billing"));
  orvex_desktop_model::WorkItem item;
  item.id = "wt-1";
  item.title = "Fix it";
  ws.backlog.push_back(item);
  ws.active_item = "wt-1";
  EXPECT_EQ(place_of(ws), place("ws-1", "Billing", brief("wt-1", "Fix it")));
  ws.backlog[0].source = orvex_desktop_model::WorkSource{};
  ws.backlog[0].source->external_ref = "   ";
  EXPECT_EQ(place_of(ws), place("ws-1", "Billing", brief("wt-1", "Fix it"))) << "a blank reference is no ticket";
  ws.backlog[0].source->external_ref = "T-7";
  EXPECT_EQ(place_of(ws), place("ws-1", "Billing", brief("wt-1", "Fix it", "T-7")));
}

}  // namespace
}  // namespace orvex_agents::routing
