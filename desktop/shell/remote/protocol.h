// The remote-control port's messages, "shell-remote/0.1": one request per text message, one
// response per request, and the records its commands read and answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace shell_remote::protocol {

inline constexpr std::string_view kProtocolVersion = "shell-remote/0.1";

// One request: {"id", "command", "args"}; other keys are ignored, a key given twice is refused.
struct RemoteRequest {
  std::string id;
  std::string command;
  std::optional<orvex_json::Value> args;  // absent or null: none

  static auto json_record() {
    using orvex_json::field;
    using S = RemoteRequest;
    return orvex_json::record<S>("RemoteRequest", field("id", &S::id), field("command", &S::command),
                                 field("args", &S::args));
  }
};

struct ProtocolErrorBody {
  std::string code;
  std::string message;
  std::optional<orvex_json::Value> details;  // written only when present

  static auto json_record() {
    using orvex_json::field;
    using S = ProtocolErrorBody;
    return orvex_json::record<S>("ProtocolErrorBody", field("code", &S::code), field("message", &S::message),
                                 field("details", &S::details));
  }
  friend bool operator==(const ProtocolErrorBody&, const ProtocolErrorBody&) = default;
};

// One response: `data` on success (null for a command that answers nothing), `error` on failure.
struct RemoteResponse {
  std::string id;
  bool success = false;
  std::optional<orvex_json::Value> data;
  std::optional<ProtocolErrorBody> error;

  static RemoteResponse ok(std::string id, orvex_json::Value data) {
    return {std::move(id), true, std::move(data), std::nullopt};
  }
  static RemoteResponse error_of(std::string id, std::string code, std::string message) {
    return {std::move(id), false, std::nullopt, ProtocolErrorBody{std::move(code), std::move(message), std::nullopt}};
  }
  static RemoteResponse unknown_command(std::string id, std::string_view name) {
    return error_of(std::move(id), "unknown_command", "unknown shell remote command `" + std::string(name) + "`");
  }

  static auto json_record() {
    using orvex_json::field;
    using S = RemoteResponse;
    return orvex_json::record<S>("RemoteResponse", field("id", &S::id), field("success", &S::success),
                                 field("data", &S::data), field("error", &S::error));
  }
  friend bool operator==(const RemoteResponse&, const RemoteResponse&) = default;
};

struct AppStatus {
  std::string app_name;
  std::string app_identifier;
  std::string protocol_version{kProtocolVersion};
  std::uint64_t window_count = 0;

  static auto json_record() {
    using orvex_json::field;
    using S = AppStatus;
    return orvex_json::record<S>("AppStatus", field("app_name", &S::app_name),
                                 field("app_identifier", &S::app_identifier),
                                 field("protocol_version", &S::protocol_version),
                                 field("window_count", &S::window_count));
  }
};

struct WindowSummary {
  std::string id;
  std::string title;
  bool visible = false;
  bool focused = false;

  static auto json_record() {
    using orvex_json::field;
    using S = WindowSummary;
    return orvex_json::record<S>("WindowSummary", field("id", &S::id), field("title", &S::title),
                                 field("visible", &S::visible), field("focused", &S::focused));
  }
};

struct WindowInfo {
  std::string id;
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t outer_width = 0;
  std::uint32_t outer_height = 0;
  double scale_factor = 1.0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;

  static auto json_record() {
    using orvex_json::field;
    using S = WindowInfo;
    return orvex_json::record<S>(
        "WindowInfo", field("id", &S::id), field("title", &S::title), field("width", &S::width),
        field("height", &S::height), field("outer_width", &S::outer_width), field("outer_height", &S::outer_height),
        field("scale_factor", &S::scale_factor), field("x", &S::x), field("y", &S::y), field("visible", &S::visible),
        field("focused", &S::focused), field("minimized", &S::minimized), field("maximized", &S::maximized),
        field("fullscreen", &S::fullscreen));
  }
};

struct ScreenshotData {
  std::string mime_type = "image/png";
  std::string base64;

  static auto json_record() {
    using orvex_json::field;
    using S = ScreenshotData;
    return orvex_json::record<S>("ScreenshotData", field("mime_type", &S::mime_type), field("base64", &S::base64));
  }
};

// The arguments of "window_info", "focus" and "screenshot".
struct WindowArgs {
  std::optional<std::string> window_id;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<WindowArgs>("WindowArgs", field("windowId", &WindowArgs::window_id));
  }
};
using WindowInfoArgs = WindowArgs;
using FocusArgs = WindowArgs;
using ScreenshotArgs = WindowArgs;

struct ClickArgs {
  std::optional<std::string> window_id;
  double x = 0;
  double y = 0;

  static auto json_record() {
    using orvex_json::field;
    using S = ClickArgs;
    return orvex_json::record<S>("ClickArgs", field("windowId", &S::window_id), field("x", &S::x),
                                 field("y", &S::y));
  }
};

struct TypeTextArgs {
  std::optional<std::string> window_id;
  std::string text;

  static auto json_record() {
    using orvex_json::field;
    using S = TypeTextArgs;
    return orvex_json::record<S>("TypeTextArgs", field("windowId", &S::window_id), field("text", &S::text));
  }
};

struct EmitEventArgs {
  std::string name;
  std::optional<orvex_json::Value> payload;  // absent or null: null

  static auto json_record() {
    using orvex_json::field;
    using S = EmitEventArgs;
    return orvex_json::record<S>("EmitEventArgs", field("name", &S::name), field("payload", &S::payload));
  }
};

// A command's arguments from the request's `args` (an object, or an array of the values in key
// order); none or null fails as the decoder describes it.
template <class Args>
std::expected<Args, std::string> decode_args(const std::optional<orvex_json::Value>& args) {
  auto decoded = orvex_json::from_value<Args>(args.value_or(orvex_json::Value()));
  if (!decoded) return std::unexpected(decoded.error().to_string());
  return std::move(*decoded);
}

// The text message of a response: compact JSON.
std::string to_text(const RemoteResponse& response);
// The request in a text message, or the response that answers one that is none ("invalid_request"
// with the decoder's description and the empty id).
std::expected<RemoteRequest, RemoteResponse> read_request(std::string_view text);

}  // namespace shell_remote::protocol
