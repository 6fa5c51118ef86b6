#include "desktop/shell/startup/remote_control.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/keys.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/host/keep_awake.h"
#include "desktop/host/loopback.h"
#include "desktop/native-views/capture.h"
#include "desktop/native-views/main_window.h"
#include "desktop/shell/endpoint/command_api.h"
#include "desktop/shell/remote/shell_bridge.h"
#include "desktop/windows/api.h"
#include "desktop/windows/screenshot.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::remote_control {
namespace {

namespace bridge = shell_remote::shell_bridge;
namespace input = orvex_computer_use::input::platform;
using orvex_native_views::MainWindow;

constexpr std::string_view kTarget = "orvex_desktop::remote_control";
// How long a raised window has to take the keyboard before any input is posted to it.
constexpr std::chrono::milliseconds kKeyboardWait{500};
constexpr std::string_view kNoInput = "shell remote input needs an X display with the XTEST extension";

// The main window as the remote control's window "main".
class MainNativeWindow final : public bridge::NativeWindow {
 public:
  MainNativeWindow(std::shared_ptr<MainWindow> window, std::shared_ptr<input::Poster> poster)
      : window_(std::move(window)), poster_(std::move(poster)) {}

  std::string label() const override { return "main"; }
  std::optional<std::string> title() override { return window_->title(); }
  std::optional<Size> inner_size() override {
    auto size = window_->inner_size_physical();
    if (!size) return std::nullopt;
    return Size{size->width, size->height};
  }
  std::optional<Size> outer_size() override {
    auto size = window_->outer_size_physical();
    if (!size) return std::nullopt;
    return Size{size->width, size->height};
  }
  std::optional<Point> outer_position() override {
    auto at = window_->outer_position_physical();
    if (!at) return std::nullopt;
    return Point{at->x, at->y};
  }
  std::optional<double> scale_factor() override { return window_->scale_factor(); }
  std::optional<bool> visible() override { return window_->is_visible(); }
  std::optional<bool> focused() override { return window_->is_focused(); }
  std::optional<bool> minimized() override { return window_->is_minimized(); }
  std::optional<bool> maximized() override { return window_->is_maximized(); }
  std::optional<bool> fullscreen() override { return window_->is_fullscreen(); }

  // Raised and given the keyboard; then the X server must report the keyboard in this program's
  // window before anything is posted, so that input never lands in another program.
  std::expected<void, std::string> focus() override {
    for (auto step : {&MainWindow::unminimize, &MainWindow::show, &MainWindow::focus}) {
      if (auto asked = ((*window_).*step)(); !asked) return std::unexpected(asked.error());
    }
    const auto deadline = std::chrono::steady_clock::now() + kKeyboardWait;
    while (!poster_->frontmost()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(std::string("another window kept the keyboard"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }

 private:
  std::shared_ptr<MainWindow> window_;
  std::shared_ptr<input::Poster> poster_;
};

class DesktopShell final : public bridge::Shell {
 public:
  DesktopShell(std::shared_ptr<api::Core> core, std::string product_name, std::string identifier)
      : core_(std::move(core)), product_name_(std::move(product_name)), identifier_(std::move(identifier)) {}

  std::vector<std::shared_ptr<bridge::NativeWindow>> windows() override {
    std::shared_ptr<MainWindow> window = orvex_windows::api::main_window(*core_);
    if (window == nullptr) return {};
    return {std::make_shared<MainNativeWindow>(std::move(window),
                                               input::real_input(*core_).poster())};
  }
  std::string product_name() override { return product_name_; }
  std::string identifier() override { return identifier_; }

  // To "host-ui" and to every window's content view.
  std::expected<void, std::string> emit(std::string_view name, const orvex_json::Value& payload) override {
    orvex_host::app::App* app = core_->app();
    if (app == nullptr) return std::unexpected(std::string("the program has no web views"));
    std::vector<std::string> labels{"host-ui"};
    if (auto state = orvex_windows::api::win_state(*core_)) {
      for (const auto& window : state->windows) labels.push_back(orvex_windows::windows::content_label(window.id));
    }
    const std::string json = orvex_json::to_string(payload);
    bool taken = false;
    for (const std::string& label : labels) taken = app->emit_to(label, name, json) || taken;
    if (!taken) return std::unexpected(std::string("no web view took the event"));
    return {};
  }

 private:
  std::shared_ptr<api::Core> core_;
  std::string product_name_;
  std::string identifier_;
};

class XTestInput final : public shell_remote::input_adapter::Input {
 public:
  explicit XTestInput(std::shared_ptr<api::Core> core) : core_(std::move(core)) {}

  std::expected<void, std::string> available() override {
    if (!poster()->injectable()) return std::unexpected(std::string(kNoInput));
    return {};
  }
  std::expected<void, std::string> click_at(double x, double y) override {
    if (auto clicked = input::click_at(*poster(), input::ScreenPoint{x, y}); !clicked) {
      return std::unexpected(clicked.error().message);
    }
    return {};
  }
  std::expected<void, std::string> type_char(char32_t c) override {
    const std::shared_ptr<input::Poster> p = poster();
    if (const auto pause = p->pause_before(c); pause.count() > 0) std::this_thread::sleep_for(pause);
    if (auto typed = input::type_char(*p, c); !typed) return std::unexpected(typed.error().message);
    return {};
  }
  // The clients read the last characters with the keys still bound to them; then the spare keys
  // go back to the key map.
  void end_text() override {
    const std::shared_ptr<input::Poster> p = poster();
    (void)p->sync();
    std::this_thread::sleep_for(orvex_computer_use::input::hard::kTextReadPause);
    p->end_text();
  }

 private:
  std::shared_ptr<input::Poster> poster() { return input::real_input(*core_).poster(); }
  std::shared_ptr<api::Core> core_;
};

class MainWindowCapture final : public shell_remote::screenshot_adapter::Capture {
 public:
  explicit MainWindowCapture(std::shared_ptr<api::Core> core) : core_(std::move(core)) {}

  std::expected<std::string, shell_remote::screenshot_adapter::ScreenshotCaptureError> png_of(
      bridge::NativeWindow&) override {
    using Error = shell_remote::screenshot_adapter::ScreenshotCaptureError;
    std::shared_ptr<orvex_native_views::capture::WindowCapture> capture = orvex_windows::screenshot::capture_of(*core_);
    if (capture == nullptr) {
      return std::unexpected(Error{Error::Kind::unsupported, "shell remote screenshot capture needs the window shell"});
    }
    auto shot = capture->main_window({});
    if (!shot) {
      using Kind = orvex_native_views::capture::CaptureError::Kind;
      if (shot.error().kind == Kind::no_window) return std::unexpected(Error{Error::Kind::window_handle, shot.error().text});
      return std::unexpected(Error{Error::Kind::failed, shot.error().text});
    }
    return std::move(shot->png);
  }

 private:
  std::shared_ptr<api::Core> core_;
};

orvex_engine::Task<void> serve(std::shared_ptr<shell_remote::server::RemoteServer> server) {
  if (auto failed = co_await server->run()) {
    fmt::print(stderr, "shell remote-control server stopped: {}\n", failed->to_string());
    ORVEX_LOG_ERROR(kTarget, "the remote control stopped: {}", failed->to_string());
  }
}

}  // namespace

void start(const std::shared_ptr<api::Core>& core, const run_context::RunContext& context,
           orvex_engine::Engine& engine) {
  auto config = bridge::ShellRemoteControlConfig::from_process();
  if (!config) {
    fmt::print(stderr, "[orvex-desktop] remote control disabled: {}\n", config.error().to_string());
    return;
  }
  if (!config->enabled) return;
  if (!bridge::is_loopback(config->host)) {
    fmt::print(stderr,
               "[orvex-desktop] ORVEX_SHELL_REMOTE_HOST {} is ignored: remote control listens on this machine "
               "only (127.0.0.1)\n",
               config->host);
    ORVEX_LOG_WARN(kTarget, "ORVEX_SHELL_REMOTE_HOST {} is ignored: remote control listens on this machine only",
                   config->host);
    config->host = "127.0.0.1";
  }
  const std::string token = command_api::random_token();
  auto handler = std::make_shared<bridge::ShellRemoteHandler>(
      std::make_shared<DesktopShell>(core, context.config.product_name.value_or(std::string(run_context::kDefaultProductName)),
                                     context.config.identifier.value_or("")),
      std::make_shared<XTestInput>(core), std::make_shared<MainWindowCapture>(core));
  auto server = std::make_shared<shell_remote::server::RemoteServer>(config->host, config->port, std::move(handler));
  server->with_token(token);
  auto bound = server->bind(engine);
  if (!bound) {
    fmt::print(stderr, "shell remote-control server stopped: {}\n", bound.error().to_string());
    return;
  }
  orvex_host::loopback::note_own_port(*bound);
  core->keep_port_token(token);
  if (auto published = command_api::publish_remote(*bound, token, config->host)) {
    // The token itself is never printed: the file holds it.
    fmt::print(stdout, "[orvex-desktop] remote control ready: ws://{}:{}/ (token in {})\n", command_api::url_host(config->host), *bound,
               published->string());
    std::fflush(stdout);
  } else {
    fmt::print(stderr, "[orvex-desktop] remote control on port {}, but its token could not be written: {}\n", *bound,
               published.error().message());
  }
  // Held for the rest of the process.
  static orvex_host::keep_awake::KeepAwake hold = orvex_host::keep_awake::KeepAwake::for_remote_control();
  (void)hold;
  orvex_engine::spawn(engine, serve(std::move(server)));
}

}  // namespace orvex_desktop::remote_control
