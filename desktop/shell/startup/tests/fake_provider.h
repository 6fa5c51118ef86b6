// Settings that send the program's model requests to a scripted server standing for a model
// provider: the custom provider at the server's "/v1" with "main-model", and "fast-model" on the
// fast lane, written into the profile before the program starts.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "desktop/settings/store.h"
#include "libs/testing/scripted_server.h"

namespace orvex_desktop::testing {

// Empty when saved, else why not. `more` changes the settings further in the same save.
inline std::string use_fake_provider(const std::filesystem::path& profile, const orvex_testing::ScriptedServer& server,
                                     const std::function<void(orvex_settings::settings::Settings&)>& more = {}) {
  auto store = orvex_settings::settings::SettingsStore::empty(profile / "settings.json");
  auto saved = store->update([&](orvex_settings::settings::Settings& s) {
    s.provider = {.provider_id = "custom", .model_id = "main-model", .demo = false, .base_url = server.url("/v1")};
    s.lanes.fast = orvex_settings::lanes::ModelChoice{"custom", "fast-model", std::nullopt};
    if (more) more(s);
  });
  return saved ? std::string() : saved.error().message;
}

}  // namespace orvex_desktop::testing
