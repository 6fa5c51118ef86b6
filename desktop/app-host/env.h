// What the host of package isolates offers them, and how a host failure becomes the error an op
// throws. An op error reaches the script as an Error whose message is framed: the byte 0x01, the
// error's code, the byte 0x01, the message; the framing is the only carrier of the code across
// the isolate boundary, and the package bootstrap decodes it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::env {

using orvex_wm_types::error::ApiError;

// The largest answer a package is handed in one piece (8 MiB of JSON text).
inline constexpr std::size_t kAnswerBound = 8'388'608;

// The op error (class Error) carrying the error's code and message.
orvex_v8::OpError coded(const ApiError& error);
// The value's JSON text, or, when that would pass `kAnswerBound`, the coded "too_large" error
// naming `label` (the text is never built past the bound).
std::expected<std::string, orvex_v8::OpError> answer(std::string_view label, const orvex_json::Value& value);
// The coded "denied" error with that message.
orvex_v8::OpError denied(std::string_view message);

}  // namespace orvex_app_host::env
