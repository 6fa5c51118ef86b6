// Renaming agents and changing their roles over the fake host's window registry and running
// instances, with a real task database (read back with the sqlite3 shell) and the real
// continuity file.
#include "desktop/agents/rename.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/agents/continuity.h"
#include "desktop/agents/lib.h"
#include "desktop/agents/names.h"
#include "desktop/agents/state.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/write.h"
#include "desktop/inbox/testing/fake_inbox_host.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/sqlite_cli.h"

namespace orvex_agents {
namespace {

using orvex_json::Value;
using orvex_testing::FakeRunningAgent;
using orvex_testing::json;
using orvex_wm_types::args::agents::RenameArgs;
using orvex_wm_types::args::agents::RoleArgs;

class RenameAndRoles : public ::testing::Test {
 protected:
  RenameAndRoles() {
    settings_ = orvex_settings::settings::SettingsStore::empty(dir_.path() / "settings.json");
    host_->set_settings(settings_.get());
    host_->open_store(db());
    host_->set_installed({json(R"({"id": "coder", "agent": {"acceptsRole": true, "reassignable": true}})"),
                          json(R"({"id": "fixed", "agent": {"acceptsRole": true}})"),
                          json(R"({"id": "plain", "agent": {}})"), json(R"({"id": "notes"})")});
  }
  ~RenameAndRoles() override { continuity::settle(*host_); }

  std::filesystem::path db() const { return dir_.path() / "tasks.sqlite"; }

  // A running instance of the package; `agent` is its manifest's agent block, as JSON.
  static std::shared_ptr<FakeRunningAgent> running(std::string package, std::string_view agent = "") {
    orvex_wm_types::manifest::AppManifest manifest;
    manifest.id = std::move(package);
    if (!agent.empty()) {
      manifest.agent = orvex_json::from_value<orvex_wm_types::manifest::agent::AgentDeclaration>(json(agent)).value();
    }
    return std::make_shared<FakeRunningAgent>(std::move(manifest));
  }

  // An agent window of the package in ws-1, served by `instance` when one is given.
  void window(std::string name, std::string window_id, std::string package = "coder",
              std::shared_ptr<FakeRunningAgent> instance = nullptr) {
    host_->add_instance(Instance{.name = name, .agent = name, .package_id = package, .window_id = window_id},
                        "ws-1");
    if (instance) host_->add_running_agent(package, At{.place = At::Workspace{.id = "ws-1"}}, std::move(instance));
  }

  std::string post(std::string to) {
    orvex_wm_types::post::PostArgs args;
    args.to = std::move(to);
    args.body = "look at the login";
    auto posted = host_->inbox_post("console", args, std::nullopt);
    EXPECT_TRUE(posted.has_value()) << posted.error();
    return posted ? *posted->string_at("id") : std::string();
  }

  // The window record's field, as the registry holds it now.
  std::optional<std::string> record(std::string_view window_id, bool role = false) {
    std::optional<std::string> out;
    host_->with_windows([&](const env::Windows& windows) {
      for (const auto& w : windows) {
        if (w.id == window_id) out = role ? w.role : w.agent;
      }
    });
    return out;
  }

  orvex_testing::TempDir dir_{"orvex-rename"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  std::shared_ptr<orvex_testing::FakeInboxHost> host_ = orvex_testing::FakeInboxHost::make();
};

TEST_F(RenameAndRoles, ARenameMovesTheQueuedMailAndKeepsTheOldNameReachingTheAgent) {
  const auto instance = running("coder");
  window("milo", "w1", "coder", instance);
  window("ada", "w2");
  post("milo");
  post("milo");
  post("ada");
  const std::string done = post("milo");
  ASSERT_TRUE(host_->inbox_settle(done, "done", "ok", std::nullopt).has_value());
  continuity::opened(*host_, "milo", "coder", "reviewer", "ws-1");
  const std::size_t pushes = host_->pushes();

  const auto renamed = rename(*host_, RenameArgs{.address = "milo", .name = "  Mila \t"});
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(orvex_json::to_string(*renamed),
            R"({"address":"Mila","was":"milo","windowId":"w1","moved":2,"told":true})");
  EXPECT_EQ(record("w1"), "Mila");
  // Only the open events moved; the settled one keeps the name it was sent to.
  EXPECT_EQ(orvex_testing::sqlite3_run(
                db(), "SELECT recipient, state, count(*) FROM inbox_events GROUP BY recipient, state ORDER BY 1, 2;"),
            "Mila|pending|2\nada|pending|1\nmilo|done|1\n");
  const std::optional<Instance> by_old = resolve(*host_, "milo");
  ASSERT_TRUE(by_old.has_value());
  EXPECT_EQ(by_old->window_id, "w1");
  EXPECT_EQ(host_->agent_state().former.get().of("w1"), std::vector<std::string>{"milo"});
  EXPECT_FALSE(continuity::get(*host_, "milo").has_value());
  ASSERT_TRUE(continuity::get(*host_, "Mila").has_value());
  EXPECT_EQ(continuity::get(*host_, "Mila")->role, "reviewer");
  // The answer tells of the rename: the file already holds the record under the new name.
  const std::optional<continuity::Records> on_disk =
      continuity::decode(orvex_testing::read_file(dir_.path() / continuity::kFileName));
  ASSERT_TRUE(on_disk);
  EXPECT_FALSE(on_disk->contains("milo"));
  ASSERT_TRUE(on_disk->contains("Mila"));
  EXPECT_EQ(on_disk->at("Mila").role, "reviewer");
  EXPECT_GT(host_->pushes(), pushes);

  const auto sent = instance->notifications();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "renameAgent");
  EXPECT_EQ(orvex_json::to_string(sent[0].second), R"({"windowId":"w1","agent":"Mila","was":"milo"})");
}

// Taking back its own current or former name is no clash; the name stops being a former name, and
// the same name again moves nothing (the store would otherwise count every open event as moved).
TEST_F(RenameAndRoles, AnAgentMayTakeBackItsOwnNamesAndTheSameNameMovesNothing) {
  window("milo", "w1");
  post("milo");
  ASSERT_TRUE(rename(*host_, RenameArgs{.address = "milo", .name = "kai"}).has_value());
  const std::string before = orvex_testing::sqlite3_run(db(), "SELECT recipient, updated_at FROM inbox_events;");

  const auto same = rename(*host_, RenameArgs{.address = "kai", .name = "kai"});
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(orvex_json::to_string(*same->find("moved")), "0");
  EXPECT_EQ(orvex_testing::sqlite3_run(db(), "SELECT recipient, updated_at FROM inbox_events;"), before);

  const auto back = rename(*host_, RenameArgs{.address = "kai", .name = "milo"});
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back->string_at("was"), "kai");
  EXPECT_EQ(orvex_json::to_string(*back->find("moved")), "1");
  EXPECT_EQ(host_->agent_state().former.get().of("w1"), std::vector<std::string>{"kai"});
  EXPECT_EQ(record("w1"), "milo");
}

TEST_F(RenameAndRoles, AClashingNameIsRefusedWithThreeFreeNamesAndChangesNothing) {
  const auto instance = running("coder");
  window("milo", "w1", "coder", instance);
  window("ada", "w2");
  post("milo");
  struct Case {
    std::string name;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"Coder", "\"coder\" is already an address \u2014 a message to it would not reach this agent"},
      {" console ", "\"console\" is already an address \u2014 a message to it would not reach this agent"},
      {"ada", "an agent is already called \"ada\""},
  };
  const std::vector<std::string> free = names::free_names(*host_, 3);
  ASSERT_EQ(free.size(), 3u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto refused = rename(*host_, RenameArgs{.address = "milo", .name = c.name});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "invalid_args");
    EXPECT_EQ(refused.error().message, c.reason + ". Free names: " + free[0] + ", " + free[1] + ", " + free[2]);
  }
  EXPECT_EQ(record("w1"), "milo");
  EXPECT_TRUE(host_->agent_state().former.get().of("w1").empty());
  EXPECT_EQ(orvex_testing::sqlite3_run(db(), "SELECT recipient FROM inbox_events;"), "milo\n");
  EXPECT_TRUE(instance->notifications().empty());

  const auto nobody = rename(*host_, RenameArgs{.address = "ghost", .name = "kai"});
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error().code, "not_found");
  EXPECT_EQ(nobody.error().message, "no agent at ghost");
}

// An agent whose name is an address (here a package id, ignoring case) keeps no former name: the
// address must not go on reaching it.
TEST_F(RenameAndRoles, AnOldNameThatIsAnAddressIsNotKeptAsAFormerName) {
  window("Notes", "w1");
  const auto renamed = rename(*host_, RenameArgs{.address = "Notes", .name = "kai"});
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_TRUE(host_->agent_state().former.get().of("w1").empty());
  EXPECT_FALSE(resolve(*host_, "Notes").has_value());
}

// An instance whose queue is closed was not told: the answer says so rather than reporting a
// notification that never went out.
TEST_F(RenameAndRoles, AClosedInstanceIsNotCountedAsTold) {
  const auto instance = running("coder", R"({"acceptsRole": true, "reassignable": true})");
  instance->set_accepts(false);
  window("milo", "w1", "coder", instance);
  const auto renamed = rename(*host_, RenameArgs{.address = "milo", .name = "kai"});
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(*renamed->find("told"), Value(false));
  const auto role = set_role(*host_, RoleArgs{.address = "kai", .role = "tester"});
  ASSERT_TRUE(role.has_value()) << role.error();
  EXPECT_EQ(*role->find("applied"), Value(false));
}

TEST_F(RenameAndRoles, ARoleChangeIsRecordedAndTheInstanceToldWithRosterAndMcp) {
  const auto instance = running("coder", R"({"acceptsRole": true, "reassignable": true})");
  window("milo", "w1", "coder", instance);
  std::vector<std::string> asked;
  host_->set_mcp_for_agent([&](std::string_view package, std::string_view agent) {
    asked.push_back(std::string(package) + "/" + std::string(agent));
    return json(R"({"url": "http://127.0.0.1:7777/mcp"})");
  });
  const std::size_t pushes = host_->pushes();

  const auto changed = set_role(*host_, RoleArgs{.address = "milo", .role = "  reviewer "});
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_EQ(orvex_json::to_string(*changed),
            R"({"address":"milo","role":"reviewer","windowId":"w1","applied":true})");
  EXPECT_EQ(record("w1", true), "reviewer");
  EXPECT_GT(host_->pushes(), pushes);
  ASSERT_TRUE(continuity::get(*host_, "milo").has_value());
  EXPECT_EQ(continuity::get(*host_, "milo")->role, "reviewer");
  EXPECT_EQ(asked, std::vector<std::string>{"coder/milo"});

  const auto sent = instance->notifications();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "reassignRole");
  const Value& payload = sent[0].second;
  ASSERT_EQ(payload.as_object().size(), 4u);
  EXPECT_EQ(payload.as_object().members()[0].first, "windowId");
  EXPECT_EQ(*payload.string_at("windowId"), "w1");
  EXPECT_EQ(*payload.string_at("role"), "reviewer");
  ASSERT_NE(payload.string_at("roster"), nullptr);
  EXPECT_TRUE(payload.string_at("roster")->starts_with("You are `milo`")) << *payload.string_at("roster");
  EXPECT_EQ(*payload.find("mcp")->string_at("url"), "http://127.0.0.1:7777/mcp");
  EXPECT_EQ(payload.as_object().members()[3].first, "mcp");
}

TEST_F(RenameAndRoles, ABlankRoleClearsIt) {
  const auto instance = running("coder", R"({"acceptsRole": true, "reassignable": true})");
  window("milo", "w1", "coder", instance);
  ASSERT_TRUE(set_role(*host_, RoleArgs{.address = "milo", .role = "reviewer"}).has_value());
  for (const std::optional<std::string>& role : {std::optional<std::string>(" \t "), std::optional<std::string>()}) {
    const auto cleared = set_role(*host_, RoleArgs{.address = "milo", .role = role});
    ASSERT_TRUE(cleared.has_value()) << cleared.error();
    EXPECT_TRUE(cleared->find("role")->is_null());
    EXPECT_EQ(record("w1", true), std::nullopt);
    EXPECT_EQ(continuity::get(*host_, "milo")->role, std::nullopt);
    EXPECT_TRUE(instance->notifications().back().second.find("role")->is_null());
  }
}

// Without a running instance the installed manifest decides; the role is still kept.
TEST_F(RenameAndRoles, WithoutARunningInstanceTheRoleIsKeptButNotApplied) {
  window("milo", "w1");
  const auto changed = set_role(*host_, RoleArgs{.address = "milo", .role = "reviewer"});
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_EQ(*changed->find("applied"), Value(false));
  EXPECT_EQ(record("w1", true), "reviewer");
  EXPECT_EQ(continuity::get(*host_, "milo")->role, "reviewer");
  const std::optional<continuity::Records> on_disk =
      continuity::decode(orvex_testing::read_file(dir_.path() / continuity::kFileName));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->at("milo").role, "reviewer");
}

TEST_F(RenameAndRoles, APackageThatTakesNoReassignableRoleRefusesAndNothingChanges) {
  struct Case {
    std::string package;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fixed",
       "fixed's role is set when it is created and cannot be changed \u2014 it did not declare itself reassignable. "
       "Open a new one with the role you want."},
      {"plain", "plain does not take a role \u2014 it runs the same whoever opens it"},
      {"notes", "notes does not accept messages"},
      {"gone", "gone does not accept messages"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.package);
    const std::string name = "agent" + std::to_string(i);
    const std::string window_id = "w" + std::to_string(i);
    window(name, window_id, c.package);
    const auto refused = set_role(*host_, RoleArgs{.address = name, .role = "reviewer"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "invalid_args");
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_EQ(record(window_id, true), std::nullopt);
    EXPECT_FALSE(continuity::get(*host_, name).has_value());
  }
  const auto nobody = set_role(*host_, RoleArgs{.address = "ghost", .role = "reviewer"});
  ASSERT_FALSE(nobody.has_value());
  EXPECT_EQ(nobody.error().message, "no agent at ghost");
}

// The running instance's own manifest is asked first: an instance that declares a reassignable
// role is honoured even where the installed record says otherwise.
TEST_F(RenameAndRoles, TheRunningInstancesManifestIsAskedFirst) {
  const auto instance = running("fixed", R"({"acceptsRole": true, "reassignable": true})");
  window("milo", "w1", "fixed", instance);
  const auto changed = set_role(*host_, RoleArgs{.address = "milo", .role = "reviewer"});
  ASSERT_TRUE(changed.has_value()) << changed.error();
  EXPECT_EQ(*changed->find("applied"), Value(true));
}

}  // namespace
}  // namespace orvex_agents
