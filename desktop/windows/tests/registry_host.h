// A fake host with a real window registry (on a manual clock and a main queue of its own) and a
// settings store in a temp HOME, and nothing of the canvas: what the tests of the registry's own
// lookups, the seam, the tab queries and the lock order stand on. `RegistryHost(false)` keeps no
// registry, for the missing-registry answers.
#pragma once

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shared/model/window.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace orvex_windows::testing {

struct RegistryHost {
  orvex_testing::SavedEnv env{"HOME"};
  orvex_testing::TempDir home{"orvex-windows-registry"};
  bool home_set = ::setenv("HOME", home.path().c_str(), 1) == 0;
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::MainQueue main_queue;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(home.path() / "settings.json");
  std::shared_ptr<windows::WindowRegistry> registry = windows::WindowRegistry::create(clock, &main_queue);
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();

  explicit RegistryHost(bool with_registry = true) {
    host->set_settings(settings.get());
    if (with_registry) host->put_state(registry);
  }

  // Adds a record straight into the registry; `host_id` makes it a tab of that window.
  void add(std::string id, orvex_desktop_model::WindowKind kind, std::optional<std::string> workspace = std::nullopt,
           std::optional<std::string> host_id = std::nullopt, std::optional<std::string> app_id = std::nullopt) {
    auto state = registry->lock();
    orvex_desktop_model::WindowInfo w;
    w.id = std::move(id);
    w.kind = kind;
    w.workspace_id = std::move(workspace);
    w.host_id = std::move(host_id);
    w.app_id = std::move(app_id);
    state->windows.push_back(std::move(w));
  }

  // The settings' workspace list (each with one primary folder when a path is given) and active id.
  void set_workspaces(std::vector<std::pair<std::string, std::optional<std::string>>> ids_and_paths,
                      std::optional<std::string> active) {
    std::vector<orvex_desktop_model::Workspace> list;
    for (auto& [id, path] : ids_and_paths) {
      orvex_desktop_model::Workspace ws;
      ws.id = id;
      ws.name = id;
      if (path) {
        orvex_desktop_model::WorkspaceSource source;
        source.path = *path;
        source.primary = true;
        ws.sources.push_back(std::move(source));
      }
      list.push_back(std::move(ws));
    }
    auto saved = settings->update([&](orvex_settings::settings::Settings& s) {
      s.workspaces = std::move(list);
      s.active_workspace = std::move(active);
    });
    if (!saved) throw std::runtime_error("the test's settings were not saved: " + saved.error().message);
  }
};

}  // namespace orvex_windows::testing
