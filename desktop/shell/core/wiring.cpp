#include "desktop/shell/core/wiring.h"

#include "desktop/shell/core/core.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::wiring {
namespace {

namespace code = orvex_wm_types::error::code;

orvex_wm_types::error::ApiError inbox_missing() {
  return orvex_wm_types::error::ApiError(code::unavailable, "this build does not have the inbox yet");
}

}  // namespace

orvex_wm_types::error::ApiError NotCore::to_api_error() const {
  return orvex_wm_types::error::ApiError(code::internal, kText);
}

api::Core* core_of(orvex_host::host::Host& host) {
  const orvex_host::host::AnyRef found = host.state_any(typeid(api::Core));
  if (auto* core = found.get<api::Core>()) return core;
  ORVEX_LOG_ERROR("orvex_desktop::wiring", "{}", NotCore::kText);
  return nullptr;
}

void Wired::navigated(std::string_view, std::string_view) {}

namespace host {

bool CoreTasks::running() const { return false; }

}  // namespace host

orvex_host::host::Host& CoreWorkbench::host() { return core_; }
orvex_consent::workbench::Consent& CoreWorkbench::consent() { return core_.consent_state(); }
orvex_settings::settings::SettingsStore& CoreWorkbench::settings() { return core_.settings_store(); }
orvex_host::events::EventBus& CoreWorkbench::bus() { return core_.bus(); }

std::vector<std::string> CoreWorkbench::granted_paths() { return core_.settings_store().get()->granted_paths; }

std::optional<std::string> CoreWorkbench::workspace_root() { return core_.workspace_root_folder(); }

orvex_engine::Task<orvex_consent::workbench::InboxPosted> CoreWorkbench::inbox_post(std::string,
                                                                                   orvex_wm_types::post::PostArgs) {
  co_return std::unexpected(inbox_missing());
}

orvex_engine::Task<orvex_consent::workbench::InboxSettled> CoreWorkbench::inbox_settle(std::string, bool,
                                                                                      std::string) {
  co_return std::unexpected(inbox_missing());
}

orvex_engine::Task<orvex_consent::workbench::InboxPending> CoreWorkbench::inbox_pending(std::string) {
  co_return std::unexpected(std::string("this build does not have the inbox yet"));
}

}  // namespace orvex_desktop::wiring
