#include "desktop/shell/remote/shell_bridge.h"

#include <arpa/inet.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "libs/platform/engine/engine.h"
#include "libs/platform/text/base64.h"
#include "libs/platform/text/white_space.h"

extern char** environ;

namespace shell_remote::shell_bridge {

namespace {

using input_adapter::InputError;
using protocol::RemoteRequest;
using protocol::RemoteResponse;

std::string host_error_text(std::string_view text) {
  return "invalid ORVEX_SHELL_REMOTE_HOST value `" + std::string(text) + "`; expected an IP address such as 127.0.0.1";
}

bool is_ip_literal(const std::string& text) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

}  // namespace

std::string ShellRemoteConfigError::to_string() const {
  if (kind == Kind::invalid_host) return host_error_text(text);
  return "invalid ORVEX_SHELL_REMOTE_PORT value `" + text + "`; expected a TCP port";
}

std::expected<std::uint16_t, std::string> parse_port(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string(text));
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string(text));
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::unexpected(std::string(text));
  }
  return static_cast<std::uint16_t>(value);
}

bool truthy(std::string_view text) {
  return text == "1" || text == "on" || text == "ON" || text == "yes" || text == "YES" || text == "true" ||
         text == "TRUE";
}

bool is_loopback(std::string_view host) {
  const std::string text(host);
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(bytes, kLoopback, sizeof kLoopback) == 0;
  }
  return false;
}

std::expected<ShellRemoteControlConfig, ShellRemoteConfigError> ShellRemoteControlConfig::from(
    std::span<const std::string> args, std::span<const std::pair<std::string, std::string>> env) {
  using K = ShellRemoteConfigError::Kind;
  ShellRemoteControlConfig config;
  for (const auto& [name, value] : env) {
    if (name == "ORVEX_SHELL_REMOTE_HOST") {
      if (!is_ip_literal(value)) return std::unexpected(ShellRemoteConfigError{K::invalid_host, value});
      config.host = value;
    } else if (name == "ORVEX_SHELL_REMOTE_PORT") {
      auto port = parse_port(value);
      if (!port) return std::unexpected(ShellRemoteConfigError{K::invalid_port, value});
      config.port = *port;
    } else if (name == "ORVEX_SHELL_REMOTE") {
      config.enabled = truthy(value);
    }
  }
  for (const std::string& arg : args) {
    if (arg == "--remote-control") config.enabled = true;
  }
  return config;
}

std::expected<ShellRemoteControlConfig, ShellRemoteConfigError> ShellRemoteControlConfig::from_process() {
  std::vector<std::string> args;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find('\0', at), all.size());
    args.emplace_back(all, at, end - at);
    at = end + 1;
  }
  std::vector<std::pair<std::string, std::string>> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    env.emplace_back(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return from(args, env);
}

std::shared_ptr<NativeWindow> first_window(Shell& shell) {
  auto windows = shell.windows();
  return windows.empty() ? nullptr : std::move(windows.front());
}

namespace {

std::shared_ptr<NativeWindow> select(Shell& shell, const std::optional<std::string>& label) {
  if (!label) return first_window(shell);
  for (auto& window : shell.windows()) {
    if (window->label() == *label) return window;
  }
  return nullptr;
}

RemoteResponse answer_outcome(const std::string& id, const Outcome& outcome) {
  if (outcome) return RemoteResponse::ok(id, orvex_json::Value());
  if (std::holds_alternative<WindowNotFound>(outcome.error())) {
    return RemoteResponse::error_of(id, "window_not_found", "window not found");
  }
  const auto& error = std::get<InputError>(outcome.error());
  return RemoteResponse::error_of(id, error.code(), error.message());
}

std::uint32_t whole(double v) { return v > 0 ? static_cast<std::uint32_t>(v + 0.5) : 0; }
std::int32_t signed_whole(double v) { return static_cast<std::int32_t>(v < 0 ? v - 0.5 : v + 0.5); }

}  // namespace

std::expected<std::shared_ptr<NativeWindow>, std::variant<WindowNotFound, InputError>> raise(
    Shell& shell, const std::optional<std::string>& label) {
  std::shared_ptr<NativeWindow> window = select(shell, label);
  if (window == nullptr) return std::unexpected(WindowNotFound{});
  if (auto focused = window->focus(); !focused) {
    return std::unexpected(InputError{InputError::Kind::focus, focused.error()});
  }
  return window;
}

Outcome focus(Shell& shell, const std::optional<std::string>& label) {
  auto raised = raise(shell, label);
  if (!raised) return std::unexpected(raised.error());
  return {};
}

Outcome click(Shell& shell, input_adapter::Input& input, const std::optional<std::string>& label, double x, double y) {
  auto raised = raise(shell, label);
  if (!raised) return std::unexpected(raised.error());
  if (!input_adapter::coordinates_are_finite_and_non_negative(x, y)) {
    return std::unexpected(InputError{InputError::Kind::invalid_coordinates, {}});
  }
  if (auto clicked = input_adapter::platform::click_window(**raised, input, x, y); !clicked) {
    return std::unexpected(clicked.error());
  }
  return {};
}

Outcome type_text(Shell& shell, input_adapter::Input& input, const std::optional<std::string>& label,
                  std::string_view text) {
  auto raised = raise(shell, label);
  if (!raised) return std::unexpected(raised.error());
  if (text.empty()) return std::unexpected(InputError{InputError::Kind::empty_text, {}});
  if (auto typed = input_adapter::platform::type_text_window(**raised, input, text); !typed) {
    return std::unexpected(typed.error());
  }
  return {};
}

ShellRemoteHandler::ShellRemoteHandler(std::shared_ptr<Shell> shell, std::shared_ptr<input_adapter::Input> input,
                                       std::shared_ptr<screenshot_adapter::Capture> capture)
    : shell_(std::move(shell)), input_(std::move(input)), capture_(std::move(capture)) {}

orvex_engine::Task<RemoteResponse> ShellRemoteHandler::handle(RemoteRequest request) {
  co_return co_await orvex_engine::blocking([this, request = std::move(request)] { return handle_now(request); });
}

RemoteResponse ShellRemoteHandler::handle_now(const RemoteRequest& request) {
  const std::string& id = request.id;
  const std::string& command = request.command;
  const auto invalid = [&](const std::string& why) { return RemoteResponse::error_of(id, "invalid_args", why); };
  if (command == "status") {
    protocol::AppStatus status;
    status.app_name = shell_->product_name();
    status.app_identifier = shell_->identifier();
    status.window_count = shell_->windows().size();
    return RemoteResponse::ok(id, orvex_json::to_value(status));
  }
  if (command == "windows") {
    orvex_json::Array list;
    for (const auto& window : shell_->windows()) {
      protocol::WindowSummary summary;
      summary.id = window->label();
      summary.title = window->title().value_or("");
      summary.visible = window->visible().value_or(false);
      summary.focused = window->focused().value_or(false);
      list.push_back(orvex_json::to_value(summary));
    }
    return RemoteResponse::ok(id, orvex_json::Value(std::move(list)));
  }
  if (command == "window_info") {
    auto args = protocol::decode_args<protocol::WindowInfoArgs>(request.args);
    if (!args) return invalid(args.error());
    std::shared_ptr<NativeWindow> window = select(*shell_, args->window_id);
    if (window == nullptr) return RemoteResponse::error_of(id, "window_not_found", "window not found");
    protocol::WindowInfo info;
    info.id = window->label();
    const auto inner = window->inner_size().value_or(NativeWindow::Size{});
    const auto outer = window->outer_size().value_or(NativeWindow::Size{});
    const auto position = window->outer_position().value_or(NativeWindow::Point{});
    info.width = whole(inner.width);
    info.height = whole(inner.height);
    info.outer_width = whole(outer.width);
    info.outer_height = whole(outer.height);
    info.x = signed_whole(position.x);
    info.y = signed_whole(position.y);
    info.scale_factor = window->scale_factor().value_or(1.0);
    info.title = window->title().value_or("");
    info.visible = window->visible().value_or(false);
    info.focused = window->focused().value_or(false);
    info.minimized = window->minimized().value_or(false);
    info.maximized = window->maximized().value_or(false);
    info.fullscreen = window->fullscreen().value_or(false);
    return RemoteResponse::ok(id, orvex_json::to_value(info));
  }
  if (command == "focus") {
    auto args = protocol::decode_args<protocol::FocusArgs>(request.args);
    if (!args) return invalid(args.error());
    return answer_outcome(id, focus(*shell_, args->window_id));
  }
  if (command == "click") {
    auto args = protocol::decode_args<protocol::ClickArgs>(request.args);
    if (!args) return invalid(args.error());
    return answer_outcome(id, click(*shell_, *input_, args->window_id, args->x, args->y));
  }
  if (command == "type_text") {
    auto args = protocol::decode_args<protocol::TypeTextArgs>(request.args);
    if (!args) return invalid(args.error());
    return answer_outcome(id, type_text(*shell_, *input_, args->window_id, args->text));
  }
  if (command == "screenshot") {
    auto args = protocol::decode_args<protocol::ScreenshotArgs>(request.args);
    if (!args) return invalid(args.error());
    std::shared_ptr<NativeWindow> window = select(*shell_, args->window_id);
    if (window == nullptr) return RemoteResponse::error_of(id, "window_not_found", "window not found");
    auto png = screenshot_adapter::platform::capture_window_png(*window, *capture_);
    if (!png) return RemoteResponse::error_of(id, png.error().code(), png.error().message());
    protocol::ScreenshotData data;
    data.base64 = orvex_text::base64_encode(*png);
    return RemoteResponse::ok(id, orvex_json::to_value(data));
  }
  if (command == "emit_event") {
    auto args = protocol::decode_args<protocol::EmitEventArgs>(request.args);
    if (!args) return invalid(args.error());
    if (orvex_text::trim(args->name).empty()) return invalid("event name must not be empty");
    auto emitted = shell_->emit(args->name, args->payload.value_or(orvex_json::Value()));
    if (!emitted) return RemoteResponse::error_of(id, "emit_failed", "failed to emit shell event: " + emitted.error());
    return RemoteResponse::ok(id, orvex_json::Value());
  }
  return RemoteResponse::unknown_command(id, command);
}

}  // namespace shell_remote::shell_bridge
