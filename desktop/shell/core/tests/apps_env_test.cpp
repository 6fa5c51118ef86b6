// The package system's environment as the core serves it, on a real core and real git: the launch
// gate of a worktree workspace and of a main checkout, the running check without a readable
// terminal folder, link notices recorded in the active workspace and forgotten everywhere, and
// the workspaces' display references on the cards code mode raises; the window lookups on the
// core's window registry, the command context's caller, the one registry of running instances and
// the owning handle, workspaces by id, the delivery ledger and the trace log.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "desktop/apps/env.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/records.h"
#include "desktop/workspaces/switching.h"
#include "desktop/delivery/delivery.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace orvex_desktop::api {
namespace {

namespace fs = std::filesystem;
namespace ws = orvex_workspaces::workspaces;
using Gate = orvex_apps::env::AppsEnv::Gate;

class AppsEnvTest : public ::testing::Test {
 protected:
  AppsEnvTest() {
    orvex_engine::Engine::install(engine_);
    orvex_testing::write_settings_without_disk_floors(profile_.settings_path());
    core_ = Core::new_arc();
    repo_.emplace(git_.init("work"));
  }
  ~AppsEnvTest() override {
    core_.reset();
    engine_.shutdown();
  }

  orvex_apps::env::AppsEnv& env() {
    auto held = orvex_host::host::state<std::shared_ptr<orvex_apps::env::AppsEnv>>(*core_);
    EXPECT_TRUE(held && *held);
    return **held;
  }
  // A workspace made on the repository (a worktree on `branch` when given), as the package a
  // coding agent starts for would see it: the active one with its git facts read now.
  orvex_desktop_model::Workspace made(const char* name, std::optional<std::string> branch) {
    auto created = ws::create(*core_, std::string(name), repo_->path().string(), branch, std::nullopt);
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().message);
    auto running = ws::active_or_default_for_app(*core_);
    EXPECT_TRUE(running.has_value());
    return running ? *running : orvex_desktop_model::Workspace{};
  }

  testing::TempProfile profile_{"orvex-apps-env"};
  orvex_testing::GitSandbox git_;
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
  std::optional<orvex_testing::GitRepo> repo_;
};

TEST_F(AppsEnvTest, TheLaunchGatePassesAWorktreeAndTheRunningCheckNeedsTheTerminalsFolder) {
  const orvex_desktop_model::Workspace worktree = made("Feature", "feature/x");
  const Gate gate = env().isolation(worktree);
  ASSERT_EQ(gate.kind, Gate::Kind::passed) << gate.message;
  EXPECT_EQ(gate.passed.branch, "feature/x");
  EXPECT_EQ(fs::path(gate.passed.worktree), fs::canonical(worktree.sources.front().path));
  // No terminal manager in this build: the agent's folder cannot be read, and the check refuses.
  EXPECT_EQ(env().confirm_isolated_launch(gate.passed, "term-1"),
            std::optional<std::string>("the agent's working directory cannot be read"));

  // The repository's own checkout is no isolated worktree: the gate does not apply to it.
  const orvex_desktop_model::Workspace main = made("Main", std::nullopt);
  EXPECT_EQ(env().isolation(main).kind, Gate::Kind::not_applicable);
}

TEST_F(AppsEnvTest, LinkNoticesAreRecordedInTheActiveWorkspaceAndForgottenEverywhere) {
  const orvex_desktop_model::Workspace first = made("First", std::nullopt);
  const fs::path package = repo_->path() / "apps" / "notes";
  fs::create_directories(package);
  env().package_linked(*core_, "notes", package, false);
  // Outside every source and not from the package flow: not recorded.
  orvex_testing::TempDir elsewhere("orvex-apps-env-elsewhere");
  env().package_linked(*core_, "other", elsewhere.path(), false);
  auto packages_of = [&](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& w : ws::list(*core_)) {
      if (w.id != id) continue;
      for (const auto& p : w.packages) out.push_back(p.id + "@" + p.path);
    }
    return out;
  };
  EXPECT_EQ(packages_of(first.id), std::vector<std::string>{"notes@" + fs::canonical(package).string()});

  const orvex_desktop_model::Workspace second = made("Second", "feature/y");
  env().package_linked(*core_, "notes", elsewhere.path(), true);
  EXPECT_EQ(packages_of(second.id), std::vector<std::string>{"notes@" + fs::canonical(elsewhere.path()).string()});

  env().package_unlinked(*core_, "notes");
  EXPECT_TRUE(packages_of(first.id).empty());
  EXPECT_TRUE(packages_of(second.id).empty());
}

TEST_F(AppsEnvTest, ACardShowsAWorkspaceByItsDisplayReference) {
  const orvex_desktop_model::Workspace w = made("Billing", std::nullopt);
  auto hooks = orvex_host::host::state<std::shared_ptr<orvex_codemode_host::codemode::hooks::CodeHooks>>(*core_);
  ASSERT_TRUE(hooks && *hooks);
  EXPECT_EQ((*hooks)->display_ref(*core_, w.id), "Billing (" + w.id + ")");
  EXPECT_EQ((*hooks)->display_ref(*core_, "billing"), "Billing (" + w.id + ")");
  EXPECT_EQ((*hooks)->display_ref(*core_, "no such project"), "no such project");
}

// A package window "app-1" of notes with the tab "app-2" in its strip, and a browser window.
void register_windows(Core& core) {
  using orvex_desktop_model::WindowInfo;
  using orvex_desktop_model::WindowKind;
  auto state = core.window_registry()->lock();
  WindowInfo host;
  host.id = "app-1";
  host.kind = WindowKind::App;
  host.app_id = "notes";
  host.title = "Notes";
  host.tabs = {"app-1", "app-2"};
  host.active_tab = "app-2";
  WindowInfo tab;
  tab.id = "app-2";
  tab.kind = WindowKind::App;
  tab.app_id = "notes";
  tab.host_id = "app-1";
  WindowInfo browser;
  browser.id = "b1";
  state->windows = {host, tab, browser};
  state->last_focused_by_app.insert_or_assign("notes", "app-2");
}

TEST_F(AppsEnvTest, WindowLookupsAnswerCopiesAndNoneForUnknownIds) {
  register_windows(*core_);
  auto& e = env();
  ASSERT_EQ(e.windows().size(), 3u);
  // A top-level window hosts itself; a tab answers its host's full record.
  ASSERT_TRUE(e.host_of("app-1").has_value());
  EXPECT_EQ(e.host_of("app-1")->id, "app-1");
  const auto hosting = e.host_of("app-2");
  ASSERT_TRUE(hosting.has_value());
  EXPECT_EQ(hosting->id, "app-1");
  EXPECT_EQ(hosting->tabs, (std::vector<std::string>{"app-1", "app-2"}));
  EXPECT_EQ(e.host_of("nope"), std::nullopt);
  EXPECT_EQ(e.window("nope"), std::nullopt);
  ASSERT_TRUE(e.window("app-2").has_value());
  EXPECT_EQ(e.window("app-2")->host_id, std::optional<std::string>("app-1"));
  EXPECT_EQ(e.top_level_id("app-2"), std::optional<std::string>("app-1"));
  EXPECT_EQ(e.windows_of_app("notes"), (std::vector<std::string>{"app-1", "app-2"}));
  EXPECT_TRUE(e.windows_of_app("mail").empty());
}

TEST_F(AppsEnvTest, TheCommandContextCarriesTheGivenCallerElseTheCore) {
  register_windows(*core_);
  const orvex_json::Value no_args{orvex_json::Object{}};
  const auto given = env().command_ctx("notes", no_args, "agent:ada");
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(*given, orvex_json::Value(orvex_json::Object{
                        {"windowId", "app-2"}, {"hostId", "app-1"}, {"caller", "agent:ada"}}));
  const auto none = env().command_ctx("notes", no_args, std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none->string_at("caller"), "core");
  // Another package's window is not this package's to be about.
  const auto other = env().command_ctx("mail", orvex_json::Value(orvex_json::Object{{"tabId", "app-2"}}), std::nullopt);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, orvex_json::Value(orvex_json::Object{
                        {"windowId", orvex_json::Value()}, {"hostId", orvex_json::Value()}, {"caller", "core"}}));
}

TEST_F(AppsEnvTest, TheCoreOwnsOneRegistryAndTheOwningHandleKeepsTheCoreAlive) {
  auto& e = env();
  EXPECT_EQ(&e.apps(), &core_->app_registry());
  EXPECT_EQ(&e.host(), static_cast<orvex_host::host::Host*>(core_.get()));
  EXPECT_EQ(&e.bus(), &core_->bus());

  // A registered run is live for delivery too.
  auto [sender, receiver] = orvex_apps::running::request_queue();
  orvex_wm_types::manifest::AppManifest manifest;
  manifest.id = "notes";
  auto app = std::make_shared<orvex_apps::running::RunningApp>(
      manifest, std::nullopt, std::move(sender), nullptr, std::nullopt, std::make_shared<orvex_clock::SystemClock>());
  e.apps().insert("notes@global", app);
  EXPECT_TRUE(core_->run_is_live(orvex_apps::running::run_of(*app)));

  std::shared_ptr<orvex_apps::env::AppsEnv> held = e.env_arc();
  std::weak_ptr<Core> weak = core_;
  core_.reset();
  ASSERT_FALSE(weak.expired()) << "the handle does not keep the core";
  EXPECT_EQ(held->apps().get("notes@global"), app);
  held.reset();
  // The core's own background tasks may hold it a moment longer; nothing else does.
  EXPECT_TRUE(orvex_testing::eventually([&] { return weak.expired(); }));
}

TEST_F(AppsEnvTest, WorkspacesByIdTheDeliveryLedgerAndTheTraceLog) {
  const orvex_desktop_model::Workspace w = made("Billing", std::nullopt);
  auto& e = env();
  ASSERT_TRUE(e.workspace(w.id).has_value());
  EXPECT_EQ(e.workspace(w.id)->name, "Billing");
  const auto missing = e.workspace("ws-none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(e.enriched_workspace("ws-none").error().code, "not_found");
  EXPECT_EQ(e.active_workspace_id(), std::optional<std::string>(w.id));
  ASSERT_TRUE(e.active_or_default().has_value());
  EXPECT_EQ(e.active_or_default()->id, w.id);

  core_->delivery_state().deliveries.put("ev-1", orvex_delivery::delivery::Holder{"app:notes", "run-7"});
  core_->delivery_state().deliveries.put("ev-2", orvex_delivery::delivery::Holder{"app:notes", "run-8"});
  EXPECT_EQ(e.handler_stopped("run-7"), 1u);
  EXPECT_EQ(e.handler_stopped("run-7"), 0u);

  e.trace("apps", "started", orvex_json::Value(orvex_json::Object{{"appId", "notes"}}));
  const auto recent = core_->trace_log().recent(1);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(*recent[0].string_at("boundary"), "apps");
  EXPECT_EQ(*recent[0].string_at("event"), "started");

  // Public mode is off: nothing is hidden.
  EXPECT_EQ(e.redact("Billing (ada@example.test)"), "Billing (ada@example.test)");
}

TEST_F(AppsEnvTest, OwnersThisBuildLacksAnswerEmptyOrUnavailableAndAMissingEntryDoesNotStart) {
  auto& e = env();
  orvex_wm_types::manifest::AppManifest manifest;
  manifest.id = "notes";
  // A package whose entry is missing does not start; the check before a start says the same.
  auto spawned = orvex_engine::block_on(engine_, e.spawn(manifest, "/nowhere", std::nullopt, "notes@global"));
  ASSERT_FALSE(spawned.has_value());
  EXPECT_EQ(spawned.error().code, "not_found");
  EXPECT_EQ(spawned.error().message, "cannot read entry /nowhere/main.ts: No such file or directory");
  EXPECT_EQ(e.check_entry(manifest, "/nowhere"),
            std::unexpected(orvex_wm_types::error::ApiError(
                "not_found", "cannot read entry /nowhere/main.ts: No such file or directory")));
  EXPECT_EQ(e.agent_of_window("app-1"), std::nullopt);
  EXPECT_EQ(orvex_engine::block_on(engine_, e.deliver_pending("notes")), 0u);
  // The developer rings are the core's own.
  EXPECT_EQ(e.app_errors(), &core_->app_errors());
  EXPECT_EQ(e.app_logs(), core_->app_logs().get());
  EXPECT_FALSE(e.pty_alive("term-1"));

  orvex_apps::running::Ptys ptys;
  ptys.ids = {"term-gone"};
  e.release_ptys(ptys);
  EXPECT_TRUE(ptys.closed);
  EXPECT_TRUE(ptys.ids.empty());
}

}  // namespace
}  // namespace orvex_desktop::api
