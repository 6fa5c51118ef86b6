#include "desktop/agents/list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktop/agents/health.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"

namespace {

using orvex_json::Value;

Value json(std::string_view text) {
  auto read = orvex_json::read(text);
  if (!read) throw std::invalid_argument("not JSON: " + std::string(text));
  return *read;
}
std::string text(const Value& value) { return orvex_json::to_string(value); }

constexpr std::string_view kCoreRows =
    R"({"address":"system","kind":"core","help":"the workbench assistant","running":true},)"
    R"({"address":"console","kind":"core","help":"the person at the console","running":true})";

struct AgentsList : ::testing::Test {
  std::shared_ptr<orvex_testing::FakeInboxHost> host = orvex_testing::FakeInboxHost::make();
};

TEST_F(AgentsList, WithoutAgentPackagesHoldsOnlyTheTwoCoreParties) {
  // A package that declares no agent is left out even with a window bearing an agent name.
  host->set_installed({json(R"({"id": "notes", "name": "Notes"})"), json(R"({"id": "draw", "agent": null})")});
  host->add_instance({.name = "pen", .agent = "pen", .package_id = "notes", .window_id = "w1"}, "ws1");
  EXPECT_EQ(text(orvex_agents::list(*host)), "{\"agents\":[" + std::string(kCoreRows) + "]}");
}

TEST_F(AgentsList, ListsEachAgentPackageWithItsWindowsInEveryWorkspace) {
  host->set_installed({
      json(R"({"id": "claude", "name": "Claude Code", "agent": {"help": "writes code"}})"),
      json(R"({"id": "notes"})"),
      json(R"({"id": "codex", "agent": {}})"),
      json(R"({"id": "idle-agent", "name": "Idle", "agent": {"help": "waits"}})"),
  });
  host->set_active_workspace("ws1");
  host->add_instance({.name = "fox", .agent = "fox", .package_id = "claude", .window_id = "w1", .role = "reviewer"},
                     "ws1");
  // In another workspace, and its package instance has stopped.
  host->add_instance({.name = "owl", .agent = "owl", .package_id = "claude", .window_id = "w2"}, "ws2",
                     /*live=*/false);
  // Hosted as a tab of window w9, outside every workspace.
  host->add_instance(
      {.name = "kit", .agent = "kit", .package_id = "codex", .window_id = "w3", .tab_id = "w3", .host_id = "w9"},
      std::nullopt);
  // A window of another package with a similar id is not an instance of "claude".
  host->add_instance({.name = "elk", .agent = "elk", .package_id = "claude2", .window_id = "w4"}, "ws1");
  host->set_running({"claude@ws1", "codex@w3"});

  // The stopped window keeps the last health the watch saw.
  orvex_agents::health::Verdict verdict{.reason = "process ended", .state = "exited", .next = "restart",
                                        .advice = "restart it"};
  host->agent_state().health.get().observe("w2", verdict, "2026-01-01T00:00:00Z");
  const std::string owl_health = text(orvex_agents::health::of(*host, "w2"));
  ASSERT_NE(owl_health, "null");

  const std::string expected =
      "{\"agents\":[" + std::string(kCoreRows) +
      R"(,{"address":"claude","kind":"package","name":"Claude Code","help":"writes code","running":true,)"
      R"("instances":["fox","owl"]},)"
      R"({"address":"fox","kind":"instance","name":"fox","of":"claude","windowId":"w1","workspaceId":"ws1",)"
      R"("help":"writes code","role":"reviewer","running":true,"health":null},)"
      R"({"address":"owl","kind":"instance","name":"owl","of":"claude","windowId":"w2","workspaceId":"ws2",)"
      R"("help":"writes code","role":null,"running":false,"health":)" +
      owl_health +
      R"(},)"
      R"({"address":"codex","kind":"package","name":"codex","help":null,"running":true,"instances":["kit"]},)"
      R"({"address":"kit","kind":"instance","name":"kit","of":"codex","windowId":"w3","workspaceId":null,)"
      R"("help":null,"role":null,"running":true,"health":null,"tabId":"w3","hostId":"w9"},)"
      R"({"address":"idle-agent","kind":"package","name":"Idle","help":"waits","running":false,"instances":[]})"
      "]}";
  EXPECT_EQ(text(orvex_agents::list(*host)), expected);
}

}  // namespace
