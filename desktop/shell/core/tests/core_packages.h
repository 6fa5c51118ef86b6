// Real package instances in a real core: written into a folder of packages, spawned through the
// core's package environment, and ended with their isolate gone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "desktop/apps/env.h"
#include "desktop/apps/running.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"
#include "libs/testing/eventually.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_desktop::api::testing {

inline orvex_apps::env::AppsEnv& apps_env(Core& core) {
  return **orvex_host::host::state<std::shared_ptr<orvex_apps::env::AppsEnv>>(core);
}

// Writes the package `id` with that entry source and manifest members into `apps`, and starts its
// global instance ("<id>@global"); null (with a test failure) when either step fails.
inline std::shared_ptr<orvex_apps::running::RunningApp> start_package(orvex_engine::Engine& engine, Core& core,
                                                                        const std::filesystem::path& apps,
                                                                        const std::string& id,
                                                                        std::string_view source,
                                                                        orvex_json::Object manifest = {}) {
  manifest.set("scope", orvex_json::Value("global"));
  auto written = orvex_testing::packages::write(apps, id, source, std::move(manifest));
  EXPECT_TRUE(written) << written.error().message;
  if (!written) return nullptr;
  auto started = orvex_engine::block_on(
      engine, apps_env(core).spawn(written->manifest, written->folder, std::nullopt, id + "@global"));
  EXPECT_TRUE(started) << started.error().message;
  return started ? *started : nullptr;
}

// Ends the instance and waits until its isolate is gone (it then answers that it is not running).
inline bool end_package(orvex_engine::Engine& engine, orvex_apps::running::RunningApp& app) {
  app.terminate();
  return orvex_testing::eventually([&] {
    auto ping = orvex_engine::block_on(engine, app.send("ping", std::nullopt, orvex_json::Value(), std::nullopt));
    return !ping && ping.error().code == "not_ready";
  });
}

}  // namespace orvex_desktop::api::testing
