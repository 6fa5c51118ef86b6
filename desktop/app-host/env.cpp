#include "desktop/app-host/env.h"

#include "desktop/wm-types/answer.h"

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

}  // namespace orvex_app_host::env
