// `agents.setStatus` at the dispatcher of a real core with agent windows in its window registry:
// the decoded arguments, the report stored in the core's cards, the "agent.card" event on the bus,
// and the inventory's summary and the agents port's count built from the same cards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/agents/card.h"
#include "desktop/app-host/env.h"
#include "desktop/apps/env.h"
#include "desktop/shell/core/tests/dispatching_core.h"
#include "libs/platform/json/read.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using testing::text_of;

Value json(std::string_view text) {
  auto read = orvex_json::read(text);
  if (!read) throw std::invalid_argument("not JSON: " + std::string(text));
  return *read;
}

class AgentsStatusCommand : public testing::DispatchingCore {
 protected:
  AgentsStatusCommand() : DispatchingCore("orvex-agents-status") {
    core_->with_windows_mut([](orvex_agents::env::Windows& windows) {
      for (const char* name : {"fox", "owl"}) {
        orvex_desktop_model::WindowInfo window;
        window.id = std::string("w-") + name;
        window.kind = orvex_desktop_model::WindowKind::App;
        window.app_id = "claude";
        window.agent = name;
        windows.push_back(window);
      }
    });
  }

  // The windows of the "agent.card" events heard since the last call.
  std::vector<std::string> cards_heard() {
    std::vector<std::string> out;
    for (auto got = events_.try_recv(); got; got = events_.try_recv()) {
      if (const auto* card = std::get_if<orvex_desktop_model::events::AgentCard>(&got->event)) {
        out.push_back(card->window_id);
      }
    }
    return out;
  }

  orvex_host::events::EventBus::Receiver events_ = core_->bus().subscribe();
};

TEST_F(AgentsStatusCommand, AnAgentReportsItsOwnStatus) {
  const DispatchResult answer =
      run(Caller::Agent{"claude", "fox"}, "agents.setStatus", json(R"({"state":"waiting","waitingOn":"owl"})"));
  ASSERT_TRUE(answer.has_value()) << text_of(answer);
  EXPECT_EQ(*answer->find("address"), Value("fox"));
  EXPECT_EQ(*answer->find("windowId"), Value("w-fox"));
  // "waiting" is read as done, and a done agent waits on nobody.
  EXPECT_EQ(*answer->find("reported")->find("state"), Value("done"));
  EXPECT_EQ(*answer->find("reported")->find("waitingOn"), Value("owl"));
  EXPECT_EQ(*answer->find("status")->find("waitingOn"), Value());
  EXPECT_EQ(cards_heard(), std::vector<std::string>{"w-fox"});
  ASSERT_TRUE(core_->agent_state().cards.get().report("fox"));

  // The inventory's summary reads the same cards.
  const DispatchResult inventory = run(Caller::Console{}, "agents.inventory", json(R"({"summaryOnly": true})"));
  ASSERT_TRUE(inventory.has_value()) << text_of(inventory);
  EXPECT_EQ(*inventory->find("summary")->find("total"), Value(2));
  EXPECT_NE(inventory->find("summary")->string_at("say"), nullptr);
}

TEST_F(AgentsStatusCommand, RefusalsComeBeforeAnythingIsStored) {
  struct Case {
    Caller caller;
    std::string_view args;
    std::string_view code;
  };
  const Case cases[] = {
      {Caller::Console{}, R"({"address":"fox"})", "invalid_args"},                 // no state
      {Caller::Console{}, R"({"address":"fox","state":"idle"})", "invalid_args"},  // not a reported state
      {Caller::Console{}, R"({"address":"fox","state":"done","mood":"ok"})", "invalid_args"},
      {Caller::Console{}, R"({"state":"done"})", "invalid_args"},
      {Caller::Agent{"claude", "fox"}, R"({"address":"owl","state":"done"})", "forbidden"},
      {Caller::External{}, R"({"address":"yak","state":"done"})", "not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const DispatchResult answer = run(c.caller, "agents.setStatus", json(c.args));
    ASSERT_FALSE(answer.has_value()) << text_of(answer);
    EXPECT_EQ(answer.error().code, c.code) << answer.error().message;
  }
  EXPECT_FALSE(core_->agent_state().cards.get().report("fox"));
  EXPECT_TRUE(cards_heard().empty());
}

TEST_F(AgentsStatusCommand, TheAgentsPortCountsWorkingPackageCards) {
  orvex_host::ports::AgentsPort* port = core_->agents();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->working(), 0U);
  orvex_agents::card::set_window(*core_, "claude", "w-fox", {"Building"}, orvex_agents::card::AgentState::Working,
                                 false, 0);
  EXPECT_EQ(port->working(), 1U);
  EXPECT_EQ(cards_heard(), std::vector<std::string>{"w-fox"});
}

// The package environments the wiring serves: a package's card reaches the cards (its own windows
// only), a frame's replay sends the card again, and an opening agent window gets its roster.
TEST_F(AgentsStatusCommand, ThePackageEnvironmentsReachTheCards) {
  auto held = orvex_host::host::state<std::shared_ptr<orvex_apps::env::AppsEnv>>(*core_);
  ASSERT_TRUE(held && *held);
  auto* host_env = dynamic_cast<orvex_app_host::env::AppHostEnv*>(held->get());
  ASSERT_NE(host_env, nullptr);
  orvex_agents::card::Cards& cards = core_->agent_state().cards.get();

  host_env->set_window_card("codex", "w-fox", {.lines = {"not mine"}, .state = "working", .started_at = 1});
  EXPECT_FALSE(cards.window("w-fox"));
  orvex_agents::card::SelfStatus old_run;
  old_run.task = "old run";
  old_run.at_ms = 5;
  cards.store_report("fox", old_run);
  host_env->set_window_card("claude", "w-fox",
                            {.lines = {"1", "2", "3", "4", "5", "6", "7"}, .state = "idle", .started_at = 6});
  ASSERT_TRUE(cards.window("w-fox"));
  EXPECT_EQ(cards.window("w-fox")->lines.size(), 6U);
  EXPECT_EQ(cards.window("w-fox")->state, orvex_agents::card::AgentState::Idle);
  EXPECT_FALSE(cards.report("fox"));  // made before the agent's current run
  EXPECT_EQ(cards_heard(), std::vector<std::string>{"w-fox"});

  (*held)->replay_card("w-fox");
  (*held)->replay_card("w-owl");  // nothing to show
  EXPECT_EQ(cards_heard(), std::vector<std::string>{"w-fox"});

  const orvex_apps::env::WindowAgent fox{.identity = {.name = "fox", .agent = "fox", .package_id = "claude",
                                                      .window_id = "w-fox"},
                                         .name = "fox",
                                         .role = std::nullopt};
  const std::optional<std::string> roster = (*held)->roster_for(fox);
  ASSERT_TRUE(roster);
  EXPECT_TRUE(roster->starts_with("You are `fox` in an Orvex workbench, and you are not alone in it.\n\n"
                                  "Others you can reach right now:\n- `system` — the workbench assistant\n"))
      << *roster;
}

}  // namespace
}  // namespace orvex_desktop::api
