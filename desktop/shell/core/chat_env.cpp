#include "desktop/shell/core/chat_env.h"

#include "desktop/shell/core/core.h"

namespace orvex_desktop::wiring::chat {

orvex_host::host::Host& CoreChat::host() { return core_; }

std::shared_ptr<orvex_chat::core::ChatCore> CoreChat::arc() {
  std::shared_ptr<api::Core> strong = api::Core::arc(core_);
  if (!strong) return nullptr;
  return std::shared_ptr<orvex_chat::core::ChatCore>(strong, this);
}

orvex_chat::chat::Chat& CoreChat::chat() { return core_.conversation(); }
orvex_chat::chat::interrupt::Interrupt& CoreChat::interrupt() { return core_.interrupt(); }
orvex_telemetry::latency::Log& CoreChat::latency() { return core_.latency(); }
orvex_chat::core::TasksResult CoreChat::tasks() { return core_.task_store(); }
orvex_settings::settings::SettingsStore& CoreChat::settings() { return core_.settings_store(); }
orvex_host::events::EventBus& CoreChat::bus() { return core_.bus(); }
orvex_json::Value CoreChat::jobs_context() { return core_.code_mode()->jobs_context(); }

orvex_chat::core::JobStatus CoreChat::live_job_status(const std::string& job_id) {
  return core_.code_mode()->check_status(job_id);
}

orvex_json::Value CoreChat::memory_context() {
  return orvex_json::Object{{"resident", orvex_json::Array{}}, {"unavailable", true}};
}

}  // namespace orvex_desktop::wiring::chat
