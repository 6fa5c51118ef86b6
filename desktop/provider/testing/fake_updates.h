// A shell application handle and self-updater for tests of the update check and install: the
// running version, the updater settings, what building the updater and its check answer, and a
// record of the installs and restarts asked for (nothing is downloaded, nothing restarts).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/provider/updates.h"

namespace orvex_testing {

class FakeSelfUpdater;

struct FakeUpdaterScript {
  std::optional<std::string> build_error;                                    // building the updater fails
  std::expected<std::optional<orvex_provider::updates::Update>, std::string> found = std::optional<orvex_provider::updates::Update>();
  std::optional<std::string> install_error;                                  // the install fails
};

class FakeUpdateApp final : public orvex_provider::updates::AppHandle {
 public:
  std::string version = "1.0.0";
  std::optional<orvex_provider::updates::UpdaterSettings> settings;
  std::optional<std::filesystem::path> program_path;  // none: the real /proc/self/exe
  FakeUpdaterScript script;

  mutable std::mutex mu;
  std::vector<std::string> installed;  // versions installed
  int checks = 0;
  int restarts = 0;
  std::optional<int> exited;

  std::string package_version() const override { return version; }
  std::optional<orvex_provider::updates::UpdaterSettings> updater_settings() const override { return settings; }
  std::string config_file_name() const override { return "orvex.conf.json"; }
  std::optional<std::filesystem::path> program() const override {
    if (program_path) return program_path;
    return AppHandle::program();
  }
  std::expected<std::unique_ptr<orvex_provider::updates::SelfUpdater>, std::string> build_updater() override;
  void exit(int status) override {
    const std::lock_guard lock(mu);
    exited = status;
  }
  orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> restart_after_install(
      std::shared_ptr<AppHandle>, orvex_provider::updates::Cleanup, std::shared_ptr<orvex_provider::updates::HandOver>) override {
    {
      const std::lock_guard lock(mu);
      ++restarts;
    }
    co_return orvex_json::Value(orvex_json::Object{{"restarting", orvex_json::Value(true)}});
  }
};

class FakeSelfUpdater final : public orvex_provider::updates::SelfUpdater {
 public:
  explicit FakeSelfUpdater(FakeUpdateApp& app) : app_(app) {}
  orvex_engine::Task<std::expected<std::optional<orvex_provider::updates::Update>, std::string>> check() override {
    const std::lock_guard lock(app_.mu);
    ++app_.checks;
    co_return app_.script.found;
  }
  orvex_engine::Task<std::expected<std::shared_ptr<orvex_provider::updates::HandOver>, std::string>> download_and_install(
      const orvex_provider::updates::Update& update, std::function<void()> downloaded) override {
    if (app_.script.install_error) co_return std::unexpected(*app_.script.install_error);
    downloaded();
    const std::lock_guard lock(app_.mu);
    app_.installed.push_back(update.version);
    co_return std::shared_ptr<orvex_provider::updates::HandOver>();
  }

 private:
  FakeUpdateApp& app_;
};

inline std::expected<std::unique_ptr<orvex_provider::updates::SelfUpdater>, std::string> FakeUpdateApp::build_updater() {
  if (script.build_error) return std::unexpected(*script.build_error);
  return std::make_unique<FakeSelfUpdater>(*this);
}

}  // namespace orvex_testing
