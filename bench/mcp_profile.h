// A real core over a temporary profile, on an engine of its own: the MCP benchmarks' world.
#pragma once

#include <stdlib.h>

#include <memory>

#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_bench {

struct McpProfile {
  McpProfile() {
    setenv("HOME", home.path().c_str(), 1);
    setenv("VAVOVEZ_ER_SETTINGS", (home.path() / "profile" / "settings.json").c_str(), 1);
    setenv("ORVEX_SECRETS_FILE", (home.path() / "profile" / "secrets.json").c_str(), 1);
    setenv("DOZAVUZ_IZ_ERIZE_RE", (home.path() / "tasks.sqlite").c_str(), 1);
    orvex_engine::Engine::install(engine);
    core = orvex_desktop::api::Core::new_arc();
  }
  ~McpProfile() {
    core.reset();
    engine.shutdown();
  }
  orvex_testing::SavedEnv saved{"HOME", "VAVOVEZ_ER_SETTINGS", "ORVEX_SECRETS_FILE", "DOZAVUZ_IZ_ERIZE_RE",
                                "VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir home;
  orvex_engine::Engine engine{2};
  std::shared_ptr<orvex_desktop::api::Core> core;
};

}  // namespace orvex_bench
