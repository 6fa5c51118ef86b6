// A temp HOME for the tests of the person's package decisions: a real settings file and a real
// secret vault in it (behind the fake package environment), an apps folder to install test
// packages into, and running instances played by scripted isolates.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/host/secrets.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/testing/env.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"
#include "desktop/apps/testing/scripted_isolate.h"

namespace orvex_app_host::testing {

class ConsentHome : public ::testing::Test {
 protected:
  ConsentHome() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    env_->fake_host->set_settings(settings_.get());
    env_->on_secret_get = [this](std::string_view ns, std::string_view key) { return secrets_.get(ns, key); };
    env_->on_secret_set = [this](std::string_view ns, std::string_view key, std::string_view value) {
      return secrets_.set(ns, key, value);
    };
    env_->on_secret_delete = [this](std::string_view ns, std::string_view key) { return secrets_.remove(ns, key); };
  }
  ~ConsentHome() override {
    for (auto& played : played_) played.isolate->end();
  }

  std::filesystem::path apps() const { return home_.path() / ".orvex-desktop" / "apps"; }
  std::filesystem::path settings_file() const { return home_.path() / ".orvex-desktop" / "settings.json"; }

  static orvex_json::Value json(std::string_view text) {
    auto read = orvex_json::read(text);
    EXPECT_TRUE(read.has_value()) << text;
    return read ? std::move(*read) : orvex_json::Value();
  }

  // Installs `id` with these manifest members ("name", "permissions", ...) over the defaults.
  void install(std::string_view id, std::string_view extra) {
    orvex_json::Value members = json(extra);
    auto written = orvex_testing::packages::write(apps(), id, "app.define({});", members.as_object());
    ASSERT_TRUE(written.has_value()) << written.error().message;
  }

  // A running global instance of the installed package, answering every request.
  void run(const std::string& id) {
    orvex_wm_types::manifest::AppManifest manifest;
    manifest.id = id;
    auto played = orvex_testing::ScriptedIsolate::instance(manifest, clock_);
    env_->registry.insert(id + "@global", played.app);
    played_.push_back(std::move(played));
  }
  bool running(const std::string& id) { return env_->registry.get(id + "@global") != nullptr; }

  // The settings file as the next process would read it.
  orvex_json::Value stored(std::string_view member) const {
    auto read = orvex_json::read(orvex_testing::read_file(settings_file()));
    if (!read) return orvex_json::Value();
    const orvex_json::Value* found = read->find(member);
    return found == nullptr ? orvex_json::Value() : *found;
  }

  template <class T>
  T block(orvex_engine::Task<T> task) {
    return orvex_engine::block_on(engine_, std::move(task));
  }

  orvex_testing::SavedEnv saved_{"HOME", "VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir home_{"orvex-consent"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(settings_file());
  orvex_host::secrets::Secrets secrets_{home_.path() / ".orvex-desktop" / "secrets.json", std::nullopt,
                                        orvex_host::secrets::system_keychain()};
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::vector<orvex_testing::ScriptedIsolate::Played> played_;
  orvex_engine::Engine engine_{2};
};

}  // namespace orvex_app_host::testing
