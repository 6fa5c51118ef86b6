// The package system's environment as the core serves it, on a real core and real git: the launch
// gate of a worktree workspace and of a main checkout, the running check without a readable
// terminal folder, link notices recorded in the active workspace and forgotten everywhere, and
// the workspaces' display references on the cards code mode raises.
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
#include "libs/platform/engine/engine.h"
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

}  // namespace
}  // namespace orvex_desktop::api
