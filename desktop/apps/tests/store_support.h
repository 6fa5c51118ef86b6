// What the store's tests and their crash helper share: a package environment whose settings live
// in a real settings file, and running the store's tasks to their end.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "desktop/host/secrets.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "desktop/apps/testing/fake_apps_env.h"

namespace orvex_apps::store_testing {

// A `FakeAppsEnv` with the settings store of `settings` (its secrets vault beside it).
class StoreEnv {
 public:
  explicit StoreEnv(const std::filesystem::path& settings)
      : secrets_(settings.parent_path() / "secrets.json", std::nullopt, nullptr),
        store_(load(settings, secrets_)) {
    env_->fake_host->set_settings(store_.get());
    env_->fake_host->set_secrets(&secrets_);
  }

  std::shared_ptr<orvex_testing::FakeAppsEnv> env() const { return env_; }
  orvex_settings::settings::SettingsStore& settings() const { return *store_; }

  template <class T>
  T run(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }

 private:
  static std::shared_ptr<orvex_settings::settings::SettingsStore> load(const std::filesystem::path& settings,
                                                                       orvex_host::secrets::Secrets& secrets) {
    auto loaded = orvex_settings::settings::SettingsStore::load(settings, secrets);
    if (!loaded) throw std::runtime_error(loaded.error().message);
    return std::move(*loaded);
  }

  orvex_host::secrets::Secrets secrets_;
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_;
  std::shared_ptr<orvex_testing::FakeAppsEnv> env_ = orvex_testing::FakeAppsEnv::make();
  orvex_engine::Engine engine_{2};
};

}  // namespace orvex_apps::store_testing
