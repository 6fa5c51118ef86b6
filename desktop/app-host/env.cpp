#include "desktop/app-host/env.h"

#include "desktop/app-host/pty_secrets_adapter.h"
#include "desktop/tools/paths.h"
#include "desktop/wm-types/answer.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::env {

orvex_v8::OpError coded(const ApiError& error) {
  std::string message;
  message.reserve(error.code.size() + error.message.size() + 2);
  message += '\x01';
  message += error.code;
  message += '\x01';
  message += error.message;
  return orvex_v8::OpError::error(std::move(message));
}

std::expected<std::string, orvex_v8::OpError> answer(std::string_view label, const orvex_json::Value& value) {
  auto text = orvex_wm_types::answer::to_json_within(value, kAnswerBound);
  if (text) return std::move(*text);
  return std::unexpected(coded(orvex_wm_types::answer::too_large(label, text.error(), kAnswerBound)));
}

orvex_v8::OpError denied(std::string_view message) { return coded(ApiError("denied", std::string(message))); }

std::expected<Status, std::string> status_from_json(const orvex_json::Value& value) {
  if (!value.is_string()) return std::unexpected(std::string("invalid type: expected `open` or `resolved`"));
  return orvex_canvas::annotations::records::status_of(value.as_string());
}

std::expected<LegacyId, std::string> legacy_id_from_json(const orvex_json::Value& value) {
  return orvex_canvas::annotations::records::legacy_id_from_json(value);
}

std::filesystem::path AppHostEnv::installed_tools_dir() { return orvex_tools::paths::tools_dir(); }

void AppHostEnv::open_link(std::string_view) {}

orvex_native_views::DeskServices AppHostEnv::desk() { return {}; }

std::shared_ptr<const orvex_clock::Clock> AppHostEnv::instance_clock() {
  static const auto system = std::make_shared<const orvex_clock::SystemClock>();
  return system;
}

std::optional<std::filesystem::path> AppHostEnv::pty_files_root() { return pty_secrets_adapter::root(); }

}  // namespace orvex_app_host::env
