// A real core whose profile lies in a temporary HOME, with the real command server in front of it
// on 127.0.0.1: for benchmarks that time commands as a client sends them. The caller keeps the
// environment (`orvex_testing::SavedEnv`), the folder and the engine; `start` points the profile
// into the folder, builds the core and serves it until `stop`.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "desktop/apps/env.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/server/server.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_bench {

struct ServedCore {
  std::shared_ptr<orvex_desktop::api::Core> core;
  std::optional<orvex_desktop::ws::Listener> listener;
  orvex_engine::JoinHandle<void> serving;

  void start(orvex_engine::Engine& engine, const std::filesystem::path& home, std::string_view token) {
    setenv("HOME", home.c_str(), 1);
    setenv("VAVOVEZ_ER_SETTINGS", (home / "profile" / "settings.json").c_str(), 1);
    setenv("ORVEX_SECRETS_FILE", (home / "profile" / "secrets.json").c_str(), 1);
    setenv("DOZAVUZ_IZ_ERIZE_RE", (home / "tasks.sqlite").c_str(), 1);
    orvex_surface::contract::install(orvex_surface::builtin());
    orvex_engine::Engine::install(engine);
    core = orvex_desktop::api::Core::new_arc();
    auto bound = orvex_desktop::ws::bind(engine, 0);
    if (!bound) throw std::runtime_error("the command port did not bind");
    listener.emplace(std::move(*bound));
    serving = orvex_engine::spawn(engine, orvex_desktop::ws::accept_connections(*listener, std::string(token),
                                                                                orvex_desktop::ws::Env{core, {}, {}}));
  }
  // Every package instance is terminated and let go by the registry before the core goes, so a
  // thread that drains an instance's queue sees it close even while something else still holds the
  // core.
  void stop() {
    core->app_registry().stop_all();
    listener->stop();
    serving.get();
    core.reset();
  }
};

// A served core in its own temporary HOME whose apps folder holds the package "notes" (the
// package tests' fixture), with the engine it runs on; everything stopped and put back at the end.
struct ServedNotes {
  orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE",
                                "VAVOVEZ_ER_APPS_DIR", "VAVOVEZ_ER_CONFIG_DIR"};
  orvex_testing::TempDir home;
  orvex_engine::Engine engine{4};
  ServedCore served_core;

  ServedNotes(std::string_view folder_prefix, std::string_view token) : home(folder_prefix) {
    setenv("VAVOVEZ_ER_APPS_DIR", (home.path() / "apps").c_str(), 1);
    setenv("VAVOVEZ_ER_CONFIG_DIR", (home.path() / "config").c_str(), 1);
    if (!orvex_testing::packages::notes(home.path() / "apps")) throw std::runtime_error("the package was not written");
    served_core.start(engine, home.path(), token);
  }
  ~ServedNotes() {
    served_core.stop();
    engine.shutdown();
  }
  orvex_apps::env::AppsEnv& env() { return served_core.core->apps_env(); }
};

}  // namespace orvex_bench
