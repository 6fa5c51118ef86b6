#include "desktop/agents/awaiting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/agents/owed.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_agents::awaiting {
namespace {

using namespace std::chrono_literals;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
namespace code = orvex_wm_types::error::code;

Value json(std::string_view text) {
  auto value = orvex_json::read(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}

std::string text(const Value& v) { return orvex_json::to_string(v); }

// An `Awaiting` on a clock that moves only when told, and a message status that answers from a
// table (an event not in it is no longer held).
struct Owing : ::testing::Test {
  orvex_clock::ManualClock clock;
  Awaiting awaiting;
  std::vector<std::string> asked;  // the events whose status was read
  std::optional<Value> status;     // the status every held event reads as

  StatusOf status_of() {
    return [this](std::string_view event_id) -> Result<Value> {
      asked.emplace_back(event_id);
      if (!status) return std::unexpected(ApiError(code::not_found, "no event"));
      return *status;
    };
  }
  void clear(std::string_view agent) { awaiting.clear(agent, clock.steady_now()); }
  std::optional<std::pair<std::string, std::string>> follow_up(std::string_view agent) {
    return awaiting.follow_up(agent, ANSWERED_KEEP, clock.steady_now());
  }
};

TEST_F(Owing, AnAnsweredEntryIsKeptFourHoursToTheSecond) {
  awaiting.set("milo", "ev-1", "console", "hi");
  clear("milo");
  EXPECT_EQ(awaiting.get("milo"), std::nullopt);
  clock.advance(14'400s);
  awaiting.sweep(clock.steady_now());
  EXPECT_EQ(follow_up("milo"), std::pair(std::string("ev-1"), std::string("console")));
  clock.advance(1s);
  awaiting.sweep(clock.steady_now());
  // Asked with a longer window: the entry itself is gone, not only too old.
  EXPECT_EQ(awaiting.follow_up("milo", 24h, clock.steady_now()), std::nullopt);
}

TEST_F(Owing, ClearOfAnAgentThatOwesNothingLeavesItsAnswerAndItsAge) {
  awaiting.set("milo", "ev-1", "console", "");
  clear("milo");
  clock.advance(2h);
  clear("milo");  // owes nothing now
  clock.advance(2h + 1s);
  awaiting.sweep(clock.steady_now());
  EXPECT_EQ(follow_up("milo"), std::nullopt) << "the first answer's age counts";
}

TEST_F(Owing, AClearExpiresOtherAgentsOldAnswers) {
  awaiting.set("ada", "ev-1", "console", "");
  clear("ada");
  clock.advance(5h);
  awaiting.set("milo", "ev-2", "console", "");
  clear("milo");
  EXPECT_EQ(awaiting.follow_up("ada", 24h, clock.steady_now()), std::nullopt);
  EXPECT_TRUE(follow_up("milo").has_value());
}

TEST_F(Owing, BeingAskedAgainEndsTheFollowUp) {
  awaiting.set("milo", "ev-1", "console", "");
  clear("milo");
  clock.advance(10min);
  ASSERT_TRUE(follow_up("milo").has_value());
  awaiting.set("milo", "ev-2", "hazel", "again");
  EXPECT_EQ(follow_up("milo"), std::nullopt);
  EXPECT_EQ(awaiting.get("milo"), "ev-2");
  EXPECT_EQ(awaiting.asker("milo"), "hazel");
  clear("milo");
  EXPECT_EQ(follow_up("milo"), std::pair(std::string("ev-2"), std::string("hazel")));
}

TEST_F(Owing, OwedToGivesTheFirstAgentByNameAndNeverTheAskerItself) {
  awaiting.set("zed", "ev-1", "hazel", "");
  awaiting.set("amy", "ev-2", "hazel", "");
  awaiting.set("hazel", "ev-3", "hazel", "");  // asked by itself
  EXPECT_EQ(awaiting.owed_to("hazel"), "amy");
  awaiting.finished("amy");
  EXPECT_EQ(awaiting.owed_to("hazel"), "zed");
  awaiting.finished("zed");
  EXPECT_EQ(awaiting.owed_to("hazel"), std::nullopt);
  EXPECT_EQ(awaiting.owed_to("Hazel"), std::nullopt) << "names compare exactly";
}

TEST_F(Owing, ForgettingAnEventOwedByTwoRemovesBoth) {
  awaiting.set("zed", "ev-1", "console", "");
  awaiting.set("amy", "ev-1", "console", "");
  awaiting.set("bob", "ev-2", "console", "");
  EXPECT_EQ(awaiting.owing("ev-1"), "amy");
  EXPECT_EQ(awaiting.forget("ev-1"), (std::vector<std::string>{"amy", "zed"}));
  EXPECT_EQ(awaiting.owing("ev-1"), std::nullopt);
  EXPECT_EQ(awaiting.get("bob"), "ev-2");
  EXPECT_TRUE(awaiting.forget("ev-1").empty());
}

TEST_F(Owing, FinishedForgetsBothTheDebtAndTheAnswer) {
  awaiting.set("milo", "ev-1", "console", "");
  clear("milo");
  awaiting.set("ada", "ev-2", "console", "");
  awaiting.finished("milo");
  awaiting.finished("ada");
  EXPECT_EQ(follow_up("milo"), std::nullopt);
  EXPECT_EQ(awaiting.get("ada"), std::nullopt);
}

TEST_F(Owing, DescribeQuotesTheBodyWithTheWayToReadItWhole) {
  EXPECT_TRUE(awaiting.describe("milo").is_null());
  EXPECT_TRUE(awaiting.describe_with_state("milo", status_of()).is_null());
  EXPECT_TRUE(asked.empty()) << "nothing owed: the status is not read";

  awaiting.set("milo", "ev-1", "console", "short");
  EXPECT_EQ(text(awaiting.describe("milo")),
            R"({"id":"ev-1","from":"console","asked":{"text":"short","chars":5,"complete":true}})");
  awaiting.set("milo", "ev-2", "console", std::string(401, 'x'));
  const Value long_one = awaiting.describe("milo");
  const Value& asked_body = *long_one.find("asked");
  EXPECT_EQ(asked_body.find("text")->as_string(), std::string(400, 'x'));
  EXPECT_EQ(text(*asked_body.find("whole")), R"x("wm.inbox.get(\"ev-2\")")x");
}

TEST_F(Owing, DescribeWithStateCopiesTheStageOrSaysTheEventIsGone) {
  awaiting.set("milo", "ev-1", "console", "hi");
  status = json(R"({"stage": "accepted", "message": {"state": "claimed", "id": "ev-1"}, "accepted": true,
                    "other": 1})");
  EXPECT_EQ(text(awaiting.describe_with_state("milo", status_of())),
            R"({"id":"ev-1","from":"console","asked":{"text":"hi","chars":2,"complete":true},)"
            R"("stage":"accepted","state":"claimed","accepted":true})");
  EXPECT_EQ(asked, std::vector<std::string>{"ev-1"});

  status.reset();
  EXPECT_EQ(text(awaiting.describe_with_state("milo", status_of())),
            R"({"id":"ev-1","from":"console","asked":{"text":"hi","chars":2,"complete":true},)"
            R"("means":"the event is no longer held"})");
}

TEST(AwaitingAnsweringWindow, IsTheGivenWindowElseTheOneInView) {
  const Instance one{.name = "milo", .agent = "milo", .package_id = "claude", .window_id = "w1"};
  const Instance two{.name = "ada", .agent = "ada", .package_id = "claude", .window_id = "w2"};
  EXPECT_EQ(answering_window({one, two}, std::string("w7")), "w7");
  EXPECT_EQ(answering_window({one}, std::nullopt), "w1");
  EXPECT_EQ(answering_window({one, two}, std::nullopt), std::nullopt);
  EXPECT_EQ(answering_window({}, std::nullopt), std::nullopt);
}

// agents.owed as a package asks it: only about itself and its own agent windows.
struct OwedFor : Owing {
  std::vector<Instance> windows{
      {.name = "milo", .agent = "milo", .package_id = "claude", .window_id = "w1"},
      {.name = "hazel", .agent = "hazel", .package_id = "codex", .window_id = "w2"},
  };
  owed::Resolve resolve() {
    return [this](std::string_view address) -> std::optional<Instance> {
      for (const Instance& i : windows) {
        if (i.name == address) return i;
      }
      return std::nullopt;
    };
  }
  Result<Value> ask(const Caller& caller, std::string_view address) {
    return owed::owed_for(awaiting, caller, address, resolve(), status_of());
  }
};

TEST_F(OwedFor, APackageAsksOnlyAboutItselfAndItsOwnAgentWindows) {
  awaiting.set("milo", "ev-1", "console", "hi");
  awaiting.set("hazel", "ev-2", "console", "hi");

  auto itself = ask(Caller::Package{"claude"}, " claude ");
  ASSERT_TRUE(itself.has_value());
  EXPECT_TRUE(itself->is_null());

  auto own = ask(Caller::Package{"claude"}, " milo\n");
  ASSERT_TRUE(own.has_value()) << own.error();
  EXPECT_EQ(own->find("id")->as_string(), "ev-1");
  EXPECT_EQ(own->find("means")->as_string(), "the event is no longer held");

  auto other = ask(Caller::Package{"claude"}, "hazel");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(),
            ApiError(code::forbidden, "claude cannot read what \"hazel\" owes: that window belongs to codex. A "
                                      "package may ask wm.agents.owed only about its own agent windows."));

  auto nobody = ask(Caller::Package{"claude"}, "gh\"ost");
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error(),
            ApiError(code::forbidden, "claude cannot read what \"gh\\\"ost\" owes: no open claude window answers to "
                                      "that name. Ask about the `agent` your `onOpen` was given, or claude itself."));
}

TEST_F(OwedFor, OtherCallersAskAboutAnyAddressAsGiven) {
  awaiting.set("hazel", "ev-2", "console", "hi");
  for (const Caller& caller : {Caller(Caller::Console{}), Caller(Caller::System{}), Caller(Caller::Task{"t1"}),
                               Caller(Caller::External{})}) {
    auto got = ask(caller, "hazel");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->find("id")->as_string(), "ev-2");
    auto padded = ask(caller, " hazel");
    ASSERT_TRUE(padded.has_value());
    EXPECT_TRUE(padded->is_null()) << "the address is taken exactly as given";
  }
}

// Who may read what an agent owes: the person, the assistant and tasks read every agent's; an
// agent reads only its own, by its name or a name its own window answers to.
TEST_F(OwedFor, AnAgentReadsOnlyWhatItOwesItself) {
  windows.push_back({.name = "Milo", .agent = "milo", .package_id = "claude", .window_id = "w3"});
  awaiting.set("milo", "ev-1", "console", "hi");
  awaiting.set("hazel", "ev-2", "console", "hi");
  const std::string others =
      "milo cannot read what \"hazel\" owes: an agent may ask wm.agents.owed only about itself (\"milo\").";
  struct Case {
    Caller caller;
    std::string_view address;
    std::string_view event;  // the event read; "null": nothing owed under that name; empty: refused
    std::string refusal = {};
  };
  const Case cases[] = {
      {Caller::Console{}, "hazel", "ev-2"},
      {Caller::System{}, "hazel", "ev-2"},
      {Caller::Task{"t1"}, "milo", "ev-1"},
      {Caller::Agent{"claude", "milo"}, "milo", "ev-1"},
      {Caller::Agent{"claude", "milo"}, " milo ", "ev-1"},
      {Caller::Agent{"claude", "milo"}, "hazel", "", others},
      {Caller::Agent{"codex", "hazel"}, "milo", "",
       "hazel cannot read what \"milo\" owes: an agent may ask wm.agents.owed only about itself (\"hazel\")."},
      // Its own window's name is its own, taken as written, as a package's is.
      {Caller::Agent{"claude", "milo"}, "Milo", "null"},
      // A window of another package answering to a name like the agent's is not the agent's own.
      {Caller::Agent{"codex", "milo"}, "Milo", "",
       "milo cannot read what \"Milo\" owes: an agent may ask wm.agents.owed only about itself (\"milo\")."},
  };
  for (const Case& c : cases) {
    const std::string context = c.caller.address() + " asks about " + std::string(c.address);
    auto got = ask(c.caller, c.address);
    if (c.event.empty()) {
      ASSERT_FALSE(got.has_value()) << context;
      EXPECT_EQ(got.error(), ApiError(code::forbidden, c.refusal)) << context;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << context << ": " << got.error();
    if (c.event == "null") {
      EXPECT_TRUE(got->is_null()) << context;
      continue;
    }
    ASSERT_FALSE(got->is_null()) << context;
    EXPECT_EQ(got->find("id")->as_string(), c.event) << context;
  }
}

}  // namespace
}  // namespace orvex_agents::awaiting
