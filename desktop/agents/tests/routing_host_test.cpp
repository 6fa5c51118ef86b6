// Routing and owed replies over the agents' environment: the fake host's window registry, a real
// settings store and a real task database.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "desktop/agents/awaiting.h"
#include "desktop/agents/owed.h"
#include "desktop/agents/routing.h"
#include "desktop/agents/state.h"
#include "desktop/settings/store.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_agents {
namespace {

using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;
namespace code = orvex_wm_types::error::code;

class RoutingHost : public ::testing::Test {
 protected:
  RoutingHost() {
    settings_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
    host_->set_settings(settings_.get());
    host_->open_store(dir_.path() / "tasks.sqlite");
    orvex_desktop_model::Workspace billing;
    billing.id = "ws-1";
    billing.name = "Billing";
    orvex_desktop_model::WorkItem item;
    item.id = "wt-1";
    item.title = "Fix the invoice";
    item.source = orvex_desktop_model::WorkSource{};
    item.source->external_ref = "T-7";
    billing.backlog.push_back(item);
    billing.active_item = "wt-1";
    orvex_desktop_model::Workspace docs;
    docs.id = "ws-2";
    docs.name = "Docs";
    EXPECT_TRUE(settings_->update([&](orvex_settings::settings::Settings& s) {
                           s.workspaces = {billing, docs};
                           s.active_workspace = "ws-1";
                         })
                    .has_value());
    host_->set_active_workspace("ws-1");  // the core reads it from the same settings
    host_->add_instance(agent("zed", "w1", "claude"), "ws-1");
    host_->add_instance(agent("amy", "w2", "codex"), "ws-2");
  }

  static Instance agent(std::string name, std::string window, std::string package) {
    return Instance{.name = name, .agent = name, .package_id = std::move(package), .window_id = std::move(window)};
  }

  orvex_testing::TempDir dir_{"orvex-routing"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  std::shared_ptr<orvex_testing::FakeInboxHost> host_ = orvex_testing::FakeInboxHost::make();
};

TEST_F(RoutingHost, TheTableAndTheRecipientReadTheSettingsAndTheWindows) {
  const Value table = routing::table(*host_, Value(nullptr));
  EXPECT_EQ(table.find("activeWorkspace")->as_string(), "ws-1");
  const auto& entries = table.find("entries")->as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].find("ticket")->as_string(), "T-7");
  EXPECT_EQ(orvex_json::to_string(*entries[0].find("agents")),
            R"([{"address":"zed","packageId":"claude","windowId":"w1","role":null,"served":false}])");
  EXPECT_EQ(entries[1].find("verdict")->as_string(), "one");

  auto on_t7 = routing::recipient(*host_, "", routing::Expect{.ticket = "t-7", .workspace_id = std::nullopt,
                                                               .window_id = std::nullopt, .role = std::nullopt});
  ASSERT_TRUE(on_t7.has_value()) << on_t7.error();
  EXPECT_EQ(on_t7->name, "zed");
  EXPECT_EQ(on_t7->routing->find("workItemId")->as_string(), "wt-1");

  auto wrong = routing::justify(*host_, "amy", routing::Expect{.ticket = "T-7", .workspace_id = std::nullopt,
                                                                .window_id = std::nullopt, .role = std::nullopt});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message,
            "amy is in ws-2, with no active work item, so it is not the agent to instruct about T-7. zed is in ws-1, "
            "on T-7 is. Send to zed.");
}

TEST_F(RoutingHost, AnExpectationGivenAsJsonIsDecodedFirst) {
  auto routed = routing::justify_value(*host_, "zed", json(R"({"ticket": "T-7", "role": "  "})"));
  ASSERT_TRUE(routed.has_value()) << routed.error();
  ASSERT_TRUE(routed->has_value());
  EXPECT_EQ((*routed)->find("ticket")->as_string(), "T-7");
  auto none = routing::justify_value(*host_, "ghost", Value(nullptr));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto bad = routing::justify_value(*host_, "zed", json(R"({"ticket": 7})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, code::invalid_args);
}

TEST_F(RoutingHost, OwedReadsTheStageOfTheAskedMessage) {
  orvex_wm_types::post::PostArgs args;
  args.to = "zed";
  args.body = "ship it";
  auto posted = host_->inbox_post("console", args, std::nullopt);
  ASSERT_TRUE(posted.has_value()) << posted.error();
  const std::string id = posted->find("id")->as_string();
  host_->agent_state().awaiting.get().set("zed", id, "console", "ship it");
  EXPECT_EQ(awaiting::is_owed(*host_, id), "zed");

  auto owed = owed::command(*host_, Caller::Package{"claude"}, json(R"(["zed"])"));
  ASSERT_TRUE(owed.has_value()) << owed.error();
  EXPECT_EQ(owed->find("id")->as_string(), id);
  EXPECT_NE(owed->find("stage"), nullptr) << orvex_json::to_string(*owed);
  const Value* means = owed->find("means");
  EXPECT_TRUE(means == nullptr || means->as_string() != "the event is no longer held");

  auto other = owed::command(*host_, Caller::Package{"codex"}, json(R"({"address": "zed"})"));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().code, code::forbidden);

  for (const char* bad : {R"({"address": 5})", R"({})", R"(["a", "b"])"}) {
    auto refused = owed::command(*host_, Caller::Console{}, json(bad));
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().code, code::invalid_args) << bad;
  }

  awaiting::forget_event(*host_, id);
  EXPECT_EQ(awaiting::is_owed(*host_, id), std::nullopt);
  EXPECT_TRUE(owed::owed(*host_, "zed").is_null());
}

}  // namespace
}  // namespace orvex_agents
