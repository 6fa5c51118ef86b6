// The package "notes" with a settings file in a fresh folder on the file system the test's
// parameter names ("/tmp" is ext4 here, "/dev/shm" tmpfs), its instance bound to "ws1"; the
// workspaces in `existing_` exist. For the tests of what a package keeps per workspace.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/app-host/ctx.h"
#include "desktop/settings/store.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"

namespace orvex_app_host::testing {

// The op error's message as the coded framing carries it.
inline std::string coded(std::string_view code, std::string_view message) {
  return "\x01" + std::string(code) + "\x01" + std::string(message);
}

class WorkspacePackage : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    orvex_testing::SavedEnv saved({"TMPDIR"});
    ::setenv("TMPDIR", GetParam(), 1);
    dir_ = std::make_unique<orvex_testing::TempDir>("orvex-workspace-package");
    settings_ = orvex_settings::settings::SettingsStore::empty(dir_->path() / "settings.json");
    env_->fake_host->set_settings(settings_.get());
    env_->on_workspace = [this](std::string_view id)
        -> std::expected<orvex_desktop_model::Workspace, orvex_wm_types::error::ApiError> {
      if (!existing_.contains(std::string(id))) {
        return std::unexpected(orvex_wm_types::error::ApiError("not_found", "no workspace"));
      }
      orvex_desktop_model::Workspace found;
      found.id = std::string(id);
      return found;
    };
    ctx_.manifest.id = "notes";
    ctx_.env = env_;
    bind("ws1");
  }

  // Binds the instance to that workspace, or to none.
  void bind(std::optional<std::string> workspace) {
    ctx_.workspace.reset();
    if (!workspace) return;
    ctx_.workspace.emplace();
    ctx_.workspace->id = *workspace;
  }

  std::unique_ptr<orvex_testing::TempDir> dir_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_;
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::set<std::string> existing_{"ws1", "ws2"};
  AppCtx ctx_;
};

}  // namespace orvex_app_host::testing
