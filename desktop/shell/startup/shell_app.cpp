#include "desktop/shell/startup/shell_app.h"

#include <string>
#include <utility>

#include "desktop/provider/linux_updater.h"
#include "desktop/settings/store.h"
#include "desktop/shell/endpoint/command_api.h"
#include "desktop/shell/startup/startup.h"
#include "desktop/telemetry/instance.h"

namespace orvex_desktop::shell_app {
namespace {

namespace updates = orvex_provider::updates;

class ShellApp final : public updates::AppHandle {
 public:
  ShellApp(shell::Shell& shell, const run_context::RunContext& context)
      : shell_(shell), version_(context.package.version.to_string()) {
    if (const auto& updater = context.config.plugins.updater) {
      updates::UpdaterSettings settings;
      settings.pubkey = updater->pubkey;
      if (updater->endpoints && !updater->endpoints->empty()) settings.first_endpoint = updater->endpoints->front();
      settings_ = std::move(settings);
    }
  }

  std::string package_version() const override { return version_; }
  std::optional<updates::UpdaterSettings> updater_settings() const override { return settings_; }
  std::string config_file_name() const override { return kShellConfig; }

  std::expected<std::unique_ptr<updates::SelfUpdater>, std::string> build_updater() override {
    if (!settings_) return std::unexpected(std::string("the shell configuration has no updater entry"));
    auto program = this->program();
    if (!program) return std::unexpected(std::string("/proc/self/exe cannot be read"));
    updates::linux_updater::Config config;
    config.pubkey = settings_->pubkey.value_or("");
    config.endpoint = settings_->first_endpoint.value_or("");
    config.current_version = version_;
    config.platform = updates::identity(*this, version_).platform;
    config.program = *program;
    config.settings_file = orvex_settings::settings::settings_path();
    config.command_api_file = command_api::profile_dir() / "command-api.json";
    return updates::linux_updater::build(std::move(config));
  }

  void exit(int status) override { shell_.exit(status); }

  // The new copy claims the profile at once instead of waiting for this process to end.
  void before_relaunch() override { orvex_telemetry::instance::release(); }

 private:
  shell::Shell& shell_;
  std::string version_;
  std::optional<updates::UpdaterSettings> settings_;
};

}  // namespace

std::shared_ptr<orvex_provider::updates::AppHandle> make(shell::Shell& shell, const run_context::RunContext& context) {
  return std::make_shared<ShellApp>(shell, context);
}

}  // namespace orvex_desktop::shell_app
