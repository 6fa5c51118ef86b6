// The remote control's configuration and the handler that answers its commands over the program's
// native windows: the window table, real input into a window, and pictures of one.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/shell/remote/input_adapter.h"
#include "desktop/shell/remote/protocol.h"
#include "desktop/shell/remote/screenshot_adapter.h"
#include "desktop/shell/remote/server.h"

namespace shell_remote::shell_bridge {

struct ShellRemoteConfigError {
  enum class Kind : std::uint8_t { invalid_host, invalid_port };
  Kind kind = Kind::invalid_host;
  std::string text;  // the offending value, unchanged
  std::string to_string() const;
};

struct ShellRemoteControlConfig {
  std::string host = "127.0.0.1";  // an IP address literal
  std::uint16_t port = 9223;
  bool enabled = false;

  // From the program's command line (/proc/self/cmdline) and environment.
  static std::expected<ShellRemoteControlConfig, ShellRemoteConfigError> from_process();
  // From `args` (the program's name first) and the environment's (name, value) pairs in their
  // order: ORVEX_SHELL_REMOTE_HOST an IP literal, ORVEX_SHELL_REMOTE_PORT a port, ORVEX_SHELL_REMOTE
  // enables when truthy; "--remote-control" enables whatever the variable said.
  static std::expected<ShellRemoteControlConfig, ShellRemoteConfigError> from(
      std::span<const std::string> args, std::span<const std::pair<std::string, std::string>> env);
};

// An optional "+" then decimal digits up to 65535; the text back otherwise.
std::expected<std::uint16_t, std::string> parse_port(std::string_view text);
// Exactly "1", "on", "ON", "yes", "YES", "true" or "TRUE".
bool truthy(std::string_view text);
// Whether `host` (an IP literal) is an address of this machine only: 127.0.0.0/8 or ::1.
bool is_loopback(std::string_view host);

// One of the program's native toplevel windows. Reads answer none when the value cannot be had.
class NativeWindow {
 public:
  struct Size {
    double width = 0;
    double height = 0;
  };
  struct Point {
    double x = 0;
    double y = 0;
  };
  virtual ~NativeWindow() = default;
  virtual std::string label() const = 0;
  virtual std::optional<std::string> title() = 0;
  // In physical pixels.
  virtual std::optional<Size> inner_size() = 0;
  virtual std::optional<Size> outer_size() = 0;
  virtual std::optional<Point> outer_position() = 0;
  virtual std::optional<double> scale_factor() = 0;
  virtual std::optional<bool> visible() = 0;
  virtual std::optional<bool> focused() = 0;
  virtual std::optional<bool> minimized() = 0;
  virtual std::optional<bool> maximized() = 0;
  virtual std::optional<bool> fullscreen() = 0;
  // Raises the window and asks for the keyboard, then waits (a bounded while) until it holds it:
  // the error text when it could not be asked or another window kept the keyboard.
  virtual std::expected<void, std::string> focus() = 0;
};

// The program's side the handler acts on.
class Shell {
 public:
  virtual ~Shell() = default;
  // The window table in its order.
  virtual std::vector<std::shared_ptr<NativeWindow>> windows() = 0;
  virtual std::string product_name() = 0;
  virtual std::string identifier() = 0;
  // The event to every web view of the shell; the error text when none took it.
  virtual std::expected<void, std::string> emit(std::string_view name, const orvex_json::Value& payload) = 0;
};

// What a bridge operation came to.
struct WindowNotFound {};
using Outcome = std::expected<void, std::variant<WindowNotFound, input_adapter::InputError>>;

std::shared_ptr<NativeWindow> first_window(Shell& shell);
// The window of `label` (the first without one), focused; else why not.
std::expected<std::shared_ptr<NativeWindow>, std::variant<WindowNotFound, input_adapter::InputError>> raise(
    Shell& shell, const std::optional<std::string>& label);
Outcome focus(Shell& shell, const std::optional<std::string>& label);
Outcome click(Shell& shell, input_adapter::Input& input, const std::optional<std::string>& label, double x, double y);
Outcome type_text(Shell& shell, input_adapter::Input& input, const std::optional<std::string>& label,
                  std::string_view text);

class ShellRemoteHandler final : public server::RemoteCommandHandler {
 public:
  ShellRemoteHandler(std::shared_ptr<Shell> shell, std::shared_ptr<input_adapter::Input> input,
                     std::shared_ptr<screenshot_adapter::Capture> capture);
  // Runs the command on the blocking pool (window reads wait for the main thread).
  orvex_engine::Task<protocol::RemoteResponse> handle(protocol::RemoteRequest request) override;
  // The same, on the calling thread (never the main thread or an engine worker).
  protocol::RemoteResponse handle_now(const protocol::RemoteRequest& request);

 private:
  std::shared_ptr<Shell> shell_;
  std::shared_ptr<input_adapter::Input> input_;
  std::shared_ptr<screenshot_adapter::Capture> capture_;
};

}  // namespace shell_remote::shell_bridge
