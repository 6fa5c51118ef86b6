// Opening package windows against the fixture packages in a real apps folder, with instances whose
// request queue the test reads: starting once, the window step and its failures, the "open"
// notification's payload (parameters, agent, folder, isolation), and the "close" notification.
#include "desktop/apps/open.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/apps/lookup.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_apps {
namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::FakeAppsEnv;
using orvex_wm_types::error::ApiError;
using Gate = orvex_workspaces::workspaces::isolation::Gate;

orvex_desktop_model::Workspace workspace(std::string id, std::optional<std::string> folder = std::nullopt,
                                         bool trusted = false) {
  orvex_desktop_model::Workspace ws;
  ws.id = std::move(id);
  ws.folder_trusted = trusted;
  if (folder) ws.sources.push_back(orvex_desktop_model::WorkspaceSource{.path = *folder, .primary = true, .git = std::nullopt});
  return ws;
}

class OpenTest : public ::testing::Test {
 protected:
  OpenTest() {
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    EXPECT_TRUE(orvex_testing::packages::notes(apps()));
    EXPECT_TRUE(orvex_testing::packages::daemon(apps()));
    env_->on_active_or_default = [] { return workspace("ws-1"); };
    // Each spawn is an instance whose queue the test reads.
    env_->on_spawn = [this](AppManifest manifest, fs::path, std::optional<orvex_desktop_model::Workspace> ws,
                            std::string) -> orvex_engine::Task<FakeAppsEnv::Spawned> {
      auto [sender, receiver] = running::request_queue();
      auto app = std::make_shared<running::RunningApp>(std::move(manifest), std::move(ws), std::move(sender),
                                                       std::make_shared<running::Pending>(), std::nullopt, clock_);
      {
        std::lock_guard lock(mu_);
        receivers_.push_back(std::move(receiver));
      }
      return ready(std::move(app));
    };
    env_->on_open_app_window = [this](const AppManifest& manifest, std::optional<std::string> agent,
                                      std::optional<std::string> role) -> std::expected<std::string, ApiError> {
      if (!manifest.ui) return std::unexpected(ApiError("invalid_args", "app " + manifest.id + " has no ui"));
      std::lock_guard lock(mu_);
      opened_with_.push_back(agent.value_or("-") + "/" + role.value_or("-"));
      return "w" + std::to_string(opened_with_.size());
    };
  }

  static orvex_engine::Task<FakeAppsEnv::Spawned> ready(std::shared_ptr<running::RunningApp> app) { co_return app; }

  fs::path apps() const { return root_.path() / "apps"; }

  Answer run(orvex_engine::Task<Answer> task) { return orvex_engine::block_on(engine_, std::move(task)); }

  // What the n-th spawned instance has been sent so far, as "kind payload".
  std::vector<std::string> sent_to(std::size_t n) {
    std::lock_guard lock(mu_);
    std::vector<std::string> seen;
    if (n >= receivers_.size()) return seen;
    while (std::optional<running::AppRequest> request = receivers_[n].try_recv()) {
      seen.push_back(request->kind + " " + orvex_json::to_string(request->payload));
    }
    return seen;
  }

  std::size_t spawns() const {
    std::size_t n = 0;
    for (const std::string& call : env_->calls_seen()) n += call.starts_with("spawn ");
    return n;
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir root_;
  std::shared_ptr<FakeAppsEnv> env_ = FakeAppsEnv::make();
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine_{2};
  std::mutex mu_;
  std::vector<running::RequestReceiver> receivers_;
  std::vector<std::string> opened_with_;
};

TEST_F(OpenTest, OpeningStartsThePackageOnceOpensAWindowAndHandsOverWhatWaited) {
  std::vector<std::size_t> waiting{2, 0};
  env_->on_deliver_pending = [&](std::string_view id) -> std::size_t {
    if (id != "notes" || waiting.empty()) return 0;
    const std::size_t n = waiting.front();
    waiting.erase(waiting.begin());
    return n;
  };
  Answer first = run(open::open(*env_, "notes"));
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(orvex_json::to_string(*first), R"({"windowId":"w1","appId":"notes","delivered":2})");
  Answer second = run(open::open_named("amber", "reviewer", *env_, "notes"));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(orvex_json::to_string(*second), R"({"windowId":"w2","appId":"notes","delivered":0})");

  EXPECT_EQ(spawns(), 1u);
  ASSERT_TRUE(env_->registry.get("notes@ws-1"));
  EXPECT_EQ(opened_with_, (std::vector<std::string>{"-/-", "amber/reviewer"}));
  const std::vector<std::string> sent = sent_to(0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].starts_with(R"(open {"windowId":"w1",)")) << sent[0];
  EXPECT_NE(sent[0].find(R"("reason":"window","params":null)"), std::string::npos) << sent[0];
  EXPECT_TRUE(sent[1].starts_with(R"(open {"windowId":"w2",)")) << sent[1];
}

TEST_F(OpenTest, FailuresAreThoseOfTheStepThatFailed) {
  // A package without a window: started, refused by the window registry, and still running.
  Answer no_ui = run(open::open(*env_, "daemon"));
  ASSERT_FALSE(no_ui.has_value());
  EXPECT_EQ(no_ui.error(), ApiError("invalid_args", "app daemon has no ui"));
  EXPECT_TRUE(env_->registry.get("daemon@ws-1"));
  EXPECT_EQ(sent_to(0), std::vector<std::string>{});

  Answer missing = run(open::open(*env_, "mail"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "not_found");
  Answer outside = run(open::open(*env_, "../apps/notes"));
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().code, "invalid_args");

  env_->on_spawn = nullptr;  // every start refused
  Answer refused = run(open::open(*env_, "notes"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ApiError("unavailable", "app notes cannot start in this test"));
}

TEST_F(OpenTest, AnInstanceThatIsNotWhereItWasLookedForHasVanished) {
  // The active workspace changes while the package starts: it starts under another key.
  std::mutex asked_mu;
  int asked = 0;
  env_->on_active_or_default = [&] {
    std::lock_guard lock(asked_mu);
    return workspace(++asked == 1 ? "ws-1" : "ws-2");
  };
  Answer opened = run(open::open(*env_, "notes"));
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), ApiError("internal", "app notes vanished"));
  for (const std::string& call : env_->calls_seen()) EXPECT_FALSE(call.starts_with("open_app_window")) << call;
}

TEST_F(OpenTest, ThePayloadCarriesTheWindowItsAgentFolderAndHostInOrder) {
  orvex_testing::TempDir folder;
  env_->on_workspace_of_window = [](std::string_view) { return std::optional<std::string>("ws-1"); };
  env_->on_workspace = [&](std::string_view id) -> std::expected<orvex_desktop_model::Workspace, ApiError> {
    return workspace(std::string(id), folder.path().string(), true);
  };
  env_->on_isolation = [](const orvex_desktop_model::Workspace&) {
    return Gate{.kind = Gate::Kind::passed, .passed = {.worktree = "/wt/a", .branch = "topic"}, .message = ""};
  };
  env_->on_agent_of_window = [](std::string_view) {
    return std::optional(env::WindowAgent{.identity = {}, .name = "amber", .role = "reviewer"});
  };
  std::optional<std::string> mcp_agent;
  env_->on_mcp_for_agent = [&](std::string_view id, std::optional<std::string> agent) {
    mcp_agent = agent;
    return Value(Object{{"for", Value(std::string(id))}});
  };
  env_->on_roster_for = [](const env::WindowAgent& agent) { return std::optional("reach " + *agent.name); };
  env_->on_top_level_id = [](std::string_view) { return std::optional<std::string>("w-host"); };
  env_->on_continuity_for_window = [](std::string_view id) { return Value(Object{{"of", Value(std::string(id))}}); };

  const Value payload = open::open_payload(*env_, "notes", "w-tab", "newTab", Value(Object{{"a", Value(1)}}));
  EXPECT_EQ(orvex_json::to_string(payload),
            R"({"windowId":"w-tab","mcp":{"for":"notes"},"agent":"amber","role":"reviewer","roster":"reach amber",)"
            R"("cwd":)" + orvex_json::to_string(Value(folder.path().string())) +
                R"(,"cwdTrusted":true,"isolation":{"ok":true,"worktree":"/wt/a","branch":"topic"},)"
                R"("hostId":"w-host","reason":"newTab","params":{"a":1},"continuity":{"of":"w-tab"}})");
  EXPECT_EQ(mcp_agent, "amber");
}

TEST_F(OpenTest, AnAgentPackageOpeningInATrustedFolderHasItTrustedForItsProgramFirst) {
  orvex_testing::SavedEnv saved{"CLAUDE_CONFIG_DIR", "CODEX_HOME"};
  orvex_testing::TempDir config;
  ::setenv("CLAUDE_CONFIG_DIR", config.path().c_str(), 1);
  ::setenv("CODEX_HOME", config.path().c_str(), 1);
  orvex_testing::write_file(config.path() / ".claude.json", "{}");
  orvex_testing::write_file(config.path() / "config.toml", "");
  orvex_testing::TempDir folder;
  const std::string cwd = fs::canonical(folder.path()).string();
  bool trusted = false;
  env_->on_workspace_of_window = [](std::string_view) { return std::optional<std::string>("ws-1"); };
  env_->on_workspace = [&](std::string_view id) -> std::expected<orvex_desktop_model::Workspace, ApiError> {
    return workspace(std::string(id), cwd, trusted);
  };
  // A workspace the person has not trusted: neither file changes.
  (void)open::open_payload(*env_, "claude", "w1", "window", std::nullopt);
  (void)open::open_payload(*env_, "codex", "w1", "window", std::nullopt);
  EXPECT_EQ(orvex_testing::read_file(config.path() / ".claude.json"), "{}");
  EXPECT_EQ(orvex_testing::read_file(config.path() / "config.toml"), "");

  trusted = true;
  (void)open::open_payload(*env_, "notes", "w1", "window", std::nullopt);
  EXPECT_EQ(orvex_testing::read_file(config.path() / ".claude.json"), "{}");
  (void)open::open_payload(*env_, "claude", "w1", "window", std::nullopt);
  EXPECT_EQ(orvex_testing::read_file(config.path() / ".claude.json"),
            "{\n  \"projects\": {\n    " + orvex_json::to_string(Value(cwd)) +
                ": {\n      \"hasTrustDialogAccepted\": true\n    }\n  }\n}");
  EXPECT_EQ(orvex_testing::read_file(config.path() / "config.toml"), "");
  (void)open::open_payload(*env_, "codex", "w1", "window", std::nullopt);
  EXPECT_EQ(orvex_testing::read_file(config.path() / "config.toml"),
            "\n[projects." + orvex_json::to_string(Value(cwd)) + "]\ntrust_level = \"trusted\"\n");
}

TEST_F(OpenTest, AWindowWithoutAnAgentHasNoAgentRoleOrRosterButStillItsServers) {
  bool roster_asked = false;
  std::optional<std::string> mcp_agent = "unset";
  env_->on_roster_for = [&](const env::WindowAgent&) {
    roster_asked = true;
    return std::optional<std::string>("someone");
  };
  env_->on_mcp_for_agent = [&](std::string_view, std::optional<std::string> agent) {
    mcp_agent = agent;
    return Value(Object{{"servers", Value(orvex_json::Array{})}});
  };
  const Value payload = open::open_payload(*env_, "notes", "w1", "window", std::nullopt);
  EXPECT_EQ(orvex_json::to_string(payload),
            R"({"windowId":"w1","mcp":{"servers":[]},"agent":null,"role":null,"roster":null,"cwd":null,)"
            R"("cwdTrusted":false,"isolation":null,"hostId":null,"reason":"window","params":null,"continuity":null})");
  EXPECT_FALSE(roster_asked);
  EXPECT_EQ(mcp_agent, std::nullopt);
}

TEST_F(OpenTest, OnlyARestoreWithoutParametersReadsTheTabsSavedValue) {
  struct Case {
    const char* reason;
    std::optional<Value> params;
    std::optional<Value> saved;
    const char* sent;
    bool reads_saved;
  };
  const Value saved = Value(Object{{"scroll", Value(3)}});
  const Case cases[] = {
      {"restore", std::nullopt, saved, R"({"scroll":3})", true},
      {"restore", std::nullopt, std::nullopt, "null", true},
      {"restore", Value("given"), saved, R"("given")", false},
      {"window", std::nullopt, saved, "null", false},
      {"newTab", std::nullopt, saved, "null", false},
  };
  for (const Case& c : cases) {
    bool read = false;
    env_->on_tab_restore = [&](std::string_view id) {
      read = true;
      EXPECT_EQ(id, "w1");
      return c.saved;
    };
    const Value payload = open::open_payload(*env_, "notes", "w1", c.reason, c.params);
    const Value* params = payload.as_object().find("params");
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(orvex_json::to_string(*params), c.sent) << c.reason;
    EXPECT_EQ(read, c.reads_saved) << c.reason;
    ASSERT_NE(payload.string_at("reason"), nullptr);
    EXPECT_EQ(*payload.string_at("reason"), c.reason);
  }
}

TEST_F(OpenTest, TheFolderIsThePrimarySourceOnDiskAndTheIsolationFollowsTheGate) {
  orvex_testing::TempDir folder;
  const std::string on_disk = folder.path().string();
  const std::string gone = (folder.path() / "gone").string();
  struct Case {
    const char* name;
    std::optional<std::string> workspace_of_window;
    std::optional<orvex_desktop_model::Workspace> workspace;
    Gate gate;
    std::optional<std::string> cwd;
    bool trusted;
    std::optional<std::string> isolation;
  };
  const Gate passed{.kind = Gate::Kind::passed, .passed = {.worktree = "/wt/b", .branch = "b"}, .message = ""};
  const Gate refused{.kind = Gate::Kind::refused, .passed = {}, .message = "not a linked worktree"};
  const Case cases[] = {
      {"no workspace for the window", std::nullopt, workspace("ws-1", on_disk, true), passed, std::nullopt, false,
       std::nullopt},
      {"the workspace is gone", "ws-1", std::nullopt, passed, std::nullopt, false, std::nullopt},
      {"a folder on disk", "ws-1", workspace("ws-1", on_disk, true), Gate{}, on_disk, true, std::nullopt},
      {"a folder not on disk", "ws-1", workspace("ws-1", gone, true), Gate{}, std::nullopt, true, std::nullopt},
      {"no folder", "ws-1", workspace("ws-1"), Gate{}, std::nullopt, false, std::nullopt},
      {"an isolated worktree", "ws-1", workspace("ws-1", on_disk), passed, on_disk, false,
       R"({"ok":true,"worktree":"/wt/b","branch":"b"})"},
      {"not isolated", "ws-1", workspace("ws-1", on_disk), refused, on_disk, false,
       R"({"ok":false,"reason":"not a linked worktree"})"},
  };
  for (const Case& c : cases) {
    env_->on_workspace_of_window = [&](std::string_view) { return c.workspace_of_window; };
    env_->on_workspace = [&](std::string_view) -> std::expected<orvex_desktop_model::Workspace, ApiError> {
      if (!c.workspace) return std::unexpected(ApiError("not_found", "no workspace ws-1"));
      return *c.workspace;
    };
    env_->on_isolation = [&](const orvex_desktop_model::Workspace&) { return c.gate; };
    const open::Folder got = open::folder_of(*env_, "w1");
    EXPECT_EQ(got.cwd, c.cwd) << c.name;
    EXPECT_EQ(got.trusted, c.trusted) << c.name;
    EXPECT_EQ(got.isolation ? std::optional(orvex_json::to_string(*got.isolation)) : std::nullopt, c.isolation)
        << c.name;
  }
}

TEST_F(OpenTest, AClosedWindowIsToldOnlyToTheRunningInstanceOfItsWorkspace) {
  ASSERT_TRUE(run(start_in(*env_, "notes", "ws-1")).has_value());
  ASSERT_TRUE(run(start_in(*env_, "notes", "ws-2")).has_value());
  notify_closed(*env_, "notes", "w7", "ws-2");
  notify_closed(*env_, "notes", "w8", std::nullopt);  // the default target: the active workspace
  EXPECT_EQ(sent_to(0), std::vector<std::string>{R"(close {"windowId":"w8"})"});
  EXPECT_EQ(sent_to(1), std::vector<std::string>{R"(close {"windowId":"w7"})"});

  // A package that does not run is not started for it; the window's bindings go all the same.
  notify_closed(*env_, "daemon", "w9", "ws-1");
  EXPECT_EQ(spawns(), 2u);
  std::vector<std::string> forgotten;
  for (const std::string& call : env_->calls_seen()) {
    if (call.starts_with("forget_annotations ")) forgotten.push_back(call);
  }
  EXPECT_EQ(forgotten, (std::vector<std::string>{"forget_annotations w7", "forget_annotations w8",
                                                 "forget_annotations w9"}));
}

}  // namespace
}  // namespace orvex_apps
