// The core as the coding agents' environment: agents found in the real window registry by name,
// former name and package; package facts and running instances from the real package lifecycle;
// the inbox operations, the wake and the inventory over the real task store.
#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/agents/lib.h"
#include "desktop/agents/names.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/switching.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_desktop::api {
namespace {

namespace ws = orvex_workspaces::workspaces;
using orvex_agents::At;
using orvex_agents::Instance;
using orvex_desktop_model::WindowInfo;

WindowInfo window(std::string id, std::optional<std::string> app, std::optional<std::string> agent,
                  std::optional<std::string> workspace) {
  WindowInfo w;
  w.id = std::move(id);
  w.app_id = std::move(app);
  w.agent = std::move(agent);
  w.workspace_id = std::move(workspace);
  return w;
}

std::optional<std::string> text(const orvex_json::Value* value, std::string_view key) {
  const std::string* found = value != nullptr ? value->string_at(key) : nullptr;
  return found ? std::optional(*found) : std::nullopt;
}
std::optional<std::string> text(const std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>& value,
                                std::string_view key) {
  return value ? text(&*value, key) : std::nullopt;
}

class AgentsEnvTest : public ::testing::Test {
 protected:
  AgentsEnvTest() {
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~AgentsEnvTest() override {
    core_->app_registry().stop_all();
    core_.reset();
    engine_.shutdown();
  }

  // The fixture windows, in registry order, replacing whatever the registry held.
  void register_fixture_windows(const std::string& one, const std::string& two) {
    std::vector<WindowInfo> fixture{
        window("w-milo-upper", "claude", "Milo", one),
        window("w-milo", "claude", "milo", two),
        window("w-hazel", "claude", "Hazel", "ws-deleted"),  // its workspace was deleted
        window("w-orphan", std::nullopt, "Orphan", one),      // an agent name but no package
        window("w-ivy", "scribe", "Ivy", one),                // hosted as a tab of w-host
        window("w-rex", "claude", "Rex", two),                // sticky
        window("w-plain", "notes", std::nullopt, one),        // a package window without an agent
        window("w-host", std::nullopt, std::nullopt, one),
    };
    fixture[4].host_id = "w-host";
    fixture[4].role = "reviewer";
    fixture[5].sticky = true;
    core_->with_windows_mut([&](orvex_agents::env::Windows& windows) { windows = fixture; });
  }

  std::optional<std::string> resolved_window(std::string_view address) {
    std::optional<Instance> found = orvex_agents::resolve(*core_, address);
    return found ? std::optional(found->window_id) : std::nullopt;
  }

  std::vector<std::string> window_ids_of(const std::vector<Instance>& instances) {
    std::vector<std::string> out;
    for (const Instance& instance : instances) out.push_back(instance.window_id);
    return out;
  }

  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }

  testing::TempProfile profile_{"orvex-agents-env"};
  std::deque<orvex_testing::TempDir> folders_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

TEST_F(AgentsEnvTest, AnAddressResolvesByExactNameThenByTheOneCaseInsensitiveMatch) {
  register_fixture_windows("ws1", "ws2");
  struct Case {
    std::string address;
    std::optional<std::string> window;
    std::optional<std::string> workspace;  // sender_workspace
  };
  const std::vector<Case> cases{
      {"milo", "w-milo", "ws2"},          // the exact name wins though Milo comes first
      {"Milo", "w-milo-upper", "ws1"},
      {"MILO", std::nullopt, std::nullopt},  // two windows match ignoring case: nobody answers
      {"hazel", "w-hazel", "ws-deleted"},  // the one match ignoring case; its workspace is gone
      {"Orphan", std::nullopt, std::nullopt},  // no package: no agent
      {"IVY", "w-ivy", "ws1"},
      {"nobody", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(resolved_window(c.address), c.window);
    EXPECT_EQ(core_->resolve(c.address), orvex_agents::resolve(*core_, c.address));
    EXPECT_EQ(orvex_agents::sender_workspace(*core_, c.address), c.workspace);
    EXPECT_EQ(core_->sender_workspace(c.address), c.workspace);
  }
}

TEST_F(AgentsEnvTest, AnInstanceCopiesTheWindowRecordAndMarksATabHostedAgent) {
  register_fixture_windows("ws1", "ws2");
  EXPECT_EQ(orvex_agents::resolve(*core_, "ivy"), (Instance{.name = "Ivy",
                                                            .agent = "Ivy",
                                                            .package_id = "scribe",
                                                            .window_id = "w-ivy",
                                                            .role = "reviewer",
                                                            .tab_id = "w-ivy",
                                                            .host_id = "w-host"}));
  EXPECT_EQ(orvex_agents::resolve(*core_, "Rex"),
            (Instance{.name = "Rex", .agent = "Rex", .package_id = "claude", .window_id = "w-rex"}));
  EXPECT_EQ(window_ids_of(orvex_agents::all_instances(*core_)),
            (std::vector<std::string>{"w-milo-upper", "w-milo", "w-hazel", "w-ivy", "w-rex"}));
  EXPECT_EQ(core_->all_instances(), orvex_agents::all_instances(*core_));
}

TEST_F(AgentsEnvTest, AFormerNameReachesItsWindowOnlyWhenNoCurrentNameMatches) {
  register_fixture_windows("ws1", "ws2");
  orvex_agents::names::Former& former = core_->agent_state().former.get();
  former.renamed("w-rex", "Bolt", "Rex");
  former.renamed("w-rex", "mIlO", "Rex");    // the ambiguous address is also a former name
  former.renamed("w-plain", "Pip", "Rex");   // that window has lost its agent since
  former.renamed("w-closed", "Gone", "Rex");  // that window is no longer open

  EXPECT_EQ(resolved_window("bolt"), "w-rex");
  EXPECT_EQ(orvex_agents::canonical(*core_, "bolt"), "Rex");
  EXPECT_EQ(orvex_agents::sender_workspace(*core_, "BOLT"), "ws2");
  EXPECT_EQ(resolved_window("MILO"), std::nullopt);
  EXPECT_EQ(resolved_window("Pip"), std::nullopt);
  EXPECT_EQ(orvex_agents::sender_workspace(*core_, "Pip"), std::nullopt);
  EXPECT_EQ(resolved_window("Gone"), std::nullopt);
}

TEST_F(AgentsEnvTest, CanonicalAndSamePartyFollowTheResolvedAgent) {
  register_fixture_windows("ws1", "ws2");
  core_->with_windows_mut([](orvex_agents::env::Windows& windows) {
    std::erase_if(windows, [](const WindowInfo& w) { return w.id == "w-milo"; });
  });
  EXPECT_EQ(orvex_agents::canonical(*core_, "milo"), "Milo");
  EXPECT_EQ(orvex_agents::canonical(*core_, "nobody"), "nobody");

  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases{
      {"claude", "milo", true},   // the package and the agent it runs
      {"scribe", "milo", false},
      {"milo", "claude", false},
      {"nobody", "nobody", true},  // equal texts, though nothing resolves
      {"Milo", "milo", true},      // another spelling of one agent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(orvex_agents::same_party(*core_, c.a, c.b), c.same);
  }
}

TEST_F(AgentsEnvTest, APackagesInstancesInViewAreThoseOfTheActiveWorkspaceAndTheStickyOnes) {
  register_fixture_windows("ws1", "ws2");
  ASSERT_EQ(orvex_agents::env::active_workspace(*core_), std::nullopt);
  EXPECT_EQ(window_ids_of(orvex_agents::instances(*core_, "claude")),
            (std::vector<std::string>{"w-milo-upper", "w-milo", "w-hazel", "w-rex"}));
  EXPECT_TRUE(orvex_agents::instances(*core_, "Claude").empty());

  orvex_testing::TempDir& folder = folders_.emplace_back();
  auto made = ws::create(*core_, "one", folder.path().string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(ws::switch_to(*core_, made->id));
  register_fixture_windows(made->id, "ws2");
  EXPECT_EQ(orvex_agents::env::active_workspace(*core_), made->id);
  ASSERT_EQ(orvex_agents::env::workspaces(*core_).size(), 1u);
  EXPECT_EQ(orvex_agents::env::workspaces(*core_)[0].id, made->id);
  EXPECT_EQ(window_ids_of(orvex_agents::instances(*core_, "claude")),
            (std::vector<std::string>{"w-milo-upper", "w-rex"}));
}

TEST_F(AgentsEnvTest, FindWindowCopiesTheRecordOrAnswersNotFound) {
  register_fixture_windows("ws1", "ws2");
  auto found = orvex_agents::find_window(*core_, "w-orphan");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->agent, "Orphan");
  auto missing = orvex_agents::find_window(*core_, "W-ORPHAN");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(missing.error().message, "no window W-ORPHAN");
}

TEST_F(AgentsEnvTest, PackageFactsAndRunningInstancesComeFromTheLifecycle) {
  using orvex_testing::packages::members_of;
  ASSERT_TRUE(orvex_testing::packages::notes(orvex_apps::apps_dir(), members_of(R"({
    "agent": {"help": "Takes notes", "controls": {"status": "status", "prompt": "add"}}
  })")));
  ASSERT_TRUE(orvex_testing::packages::clock(orvex_apps::apps_dir()));
  orvex_testing::TempDir& folder = folders_.emplace_back();
  auto made = ws::create(*core_, "one", folder.path().string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(ws::switch_to(*core_, made->id));

  // Manifests with and without an agent declaration, running or not.
  std::optional<orvex_json::Value> notes = core_->manifest_for("notes");
  ASSERT_TRUE(notes);
  ASSERT_NE(notes->find("agent"), nullptr);
  EXPECT_EQ(text(notes->find("agent")->find("controls"), "prompt"), "add");
  std::optional<orvex_json::Value> clock = core_->manifest_for("clock");
  ASSERT_TRUE(clock);
  EXPECT_TRUE(clock->find("agent") == nullptr || clock->find("agent")->is_null());
  EXPECT_EQ(core_->manifest_for("absent"), std::nullopt);

  // Nothing runs yet: no instance, and that is no error.
  EXPECT_EQ(core_->instance_for("notes"), nullptr);
  EXPECT_EQ(core_->instance_at("notes", At{At::Workspace{made->id}}), nullptr);
  EXPECT_FALSE(core_->running_anywhere("notes"));

  auto started = run(orvex_apps::start_in(core_->apps_env(), "notes", made->id));
  ASSERT_TRUE(started) << started.error().message;
  std::shared_ptr<orvex_agents::env::RunningAgent> running = core_->instance_for("notes");
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->manifest().id, "notes");
  ASSERT_TRUE(running->manifest().agent);
  ASSERT_TRUE(running->manifest().agent->controls);
  EXPECT_EQ(running->manifest().agent->controls->status, "status");
  EXPECT_TRUE(running->run().starts_with("run-"));
  EXPECT_GT(running->run().size(), 4u);
  EXPECT_TRUE(running->notify("renameAgent", orvex_json::Value(orvex_json::Object{})));

  std::shared_ptr<orvex_agents::env::RunningAgent> there = core_->instance_at("notes", At{At::Workspace{made->id}});
  ASSERT_NE(there, nullptr);
  EXPECT_EQ(there->run(), running->run());
  EXPECT_EQ(core_->instance_at("notes", At{At::Workspace{"ws-elsewhere"}}), nullptr);
  EXPECT_EQ(core_->instance_for("clock"), nullptr);
}

TEST_F(AgentsEnvTest, TheInboxOperationsReachTheTaskStoreAndSettleOnlyKnownStates) {
  orvex_wm_types::post::PostArgs args;
  args.to = "milo";
  args.body = "hello";
  auto posted = core_->inbox_post("console", args, std::nullopt);
  ASSERT_TRUE(posted) << posted.error().message;
  const std::string id = text(&*posted, "id").value_or("");
  ASSERT_FALSE(id.empty());

  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> got = core_->inbox_get(id);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(text(&*got, "recipient"), "milo");
  const auto none = core_->inbox_get("ev-none");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "not_found");
  EXPECT_EQ(none.error().message, "no inbox event ev-none");

  auto pending = core_->inbox_pending_for_delivery("milo");
  ASSERT_TRUE(pending) << pending.error().message;
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ(text(&(*pending)[0], "id"), id);

  auto moved = core_->inbox_readdress("milo", "hazel");
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(*moved, 1u);
  EXPECT_EQ(text(core_->inbox_get(id), "recipient"), "hazel");

  for (const char* word : {"Done", "finished", ""}) {
    SCOPED_TRACE(word);
    auto refused = core_->inbox_settle(id, word, std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_args");
    EXPECT_EQ(refused.error().message, "unknown inbox state \"" + std::string(word) + "\"");
  }
  EXPECT_EQ(text(core_->inbox_get(id), "state"), "pending");
  auto settled = core_->inbox_settle(id, "dropped", std::nullopt, std::string("not wanted"));
  ASSERT_TRUE(settled) << settled.error().message;
  EXPECT_EQ(text(core_->inbox_get(id), "state"), "dropped");
}

TEST_F(AgentsEnvTest, AWindowWithoutATerminalHasNoWaitingInput) {
  register_fixture_windows("ws1", "ws2");
  EXPECT_EQ(core_->pty_input_waiting("w-milo"), std::nullopt);
  EXPECT_EQ(core_->pty_input_waiting("no-such-session"), std::nullopt);
}

TEST_F(AgentsEnvTest, TheInventoryAndTheWakeRunAsOwnedTasksOfTheCore) {
  register_fixture_windows("ws1", "ws2");
  auto inventory = run(core_->inventory(orvex_json::Value(orvex_json::Object{})));
  ASSERT_TRUE(inventory) << inventory.error().message;
  const orvex_json::Value* agents = inventory->find("agents");
  ASSERT_NE(agents, nullptr);
  ASSERT_TRUE(agents->is_array());
  std::vector<std::string> addresses;
  for (const orvex_json::Value& row : agents->as_array()) addresses.push_back(text(&row, "address").value_or("?"));
  std::ranges::sort(addresses);
  EXPECT_EQ(addresses, (std::vector<std::string>{"Hazel", "Ivy", "Milo", "Rex", "milo"}));

  orvex_wm_types::post::PostArgs args;
  args.to = "Ivy";
  args.body = "wake up";
  auto posted = core_->inbox_post("console", args, std::nullopt);
  ASSERT_TRUE(posted) << posted.error().message;
  const orvex_agents::WakeOutcome woke = run(core_->wake_for(*posted));
  EXPECT_EQ(woke.kind, orvex_agents::WakeOutcome::Kind::Failed);
  EXPECT_FALSE(woke.reason.empty());
}

}  // namespace
}  // namespace orvex_desktop::api
