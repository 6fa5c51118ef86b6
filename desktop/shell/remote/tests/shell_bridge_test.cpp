// The remote control's configuration and its command handler over a scripted window table, input
// and capture.
#include "desktop/shell/remote/shell_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"

namespace {

using namespace shell_remote::shell_bridge;
using shell_remote::protocol::RemoteRequest;
using shell_remote::protocol::RemoteResponse;
using orvex_json::Value;

struct Row {
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> args;
  // The configuration's host, port and flag, or the error's text.
  std::string host;
  std::uint16_t port = 9223;
  bool enabled = false;
  std::string error;
};

TEST(ShellRemoteConfig, ReadsTheVariablesInOrderAndTheFlag) {
  const std::string kPort = "invalid ORVEX_SHELL_REMOTE_PORT value `";
  const std::vector<Row> rows = {
      {{}, {"orvex-desktop"}, "127.0.0.1", 9223, false, ""},
      {{}, {"orvex-desktop", "--remote-control"}, "127.0.0.1", 9223, true, ""},
      {{{"ORVEX_SHELL_REMOTE", "True"}}, {}, "127.0.0.1", 9223, false, ""},
      {{{"ORVEX_SHELL_REMOTE", " 1"}}, {}, "127.0.0.1", 9223, false, ""},
      {{{"ORVEX_SHELL_REMOTE", "YES"}}, {}, "127.0.0.1", 9223, true, ""},
      {{{"ORVEX_SHELL_REMOTE", "1"}}, {}, "127.0.0.1", 9223, true, ""},
      {{{"ORVEX_SHELL_REMOTE", "no"}}, {"x", "--remote-control"}, "127.0.0.1", 9223, true, ""},
      {{{"ORVEX_SHELL_REMOTE_PORT", "+8080"}}, {}, "127.0.0.1", 8080, false, ""},
      {{{"ORVEX_SHELL_REMOTE_PORT", "65536"}}, {}, "", 0, false, kPort + "65536`; expected a TCP port"},
      {{{"ORVEX_SHELL_REMOTE_PORT", "-1"}}, {}, "", 0, false, kPort + "-1`; expected a TCP port"},
      {{{"ORVEX_SHELL_REMOTE_PORT", ""}}, {}, "", 0, false, kPort + "`; expected a TCP port"},
      {{{"ORVEX_SHELL_REMOTE_PORT", "12a"}}, {}, "", 0, false, kPort + "12a`; expected a TCP port"},
      {{{"ORVEX_SHELL_REMOTE_HOST", "::1"}}, {}, "::1", 9223, false, ""},
      {{{"ORVEX_SHELL_REMOTE_HOST", "0.0.0.0"}}, {}, "0.0.0.0", 9223, false, ""},
      {{{"ORVEX_SHELL_REMOTE_HOST", "localhost"}},
       {},
       "",
       0,
       false,
       "invalid ORVEX_SHELL_REMOTE_HOST value `localhost`; expected an IP address such as 127.0.0.1"},
      // The first bad variable in the environment's order ends the read.
      {{{"ORVEX_SHELL_REMOTE_PORT", "x"}, {"ORVEX_SHELL_REMOTE_HOST", "nope"}}, {}, "", 0, false,
       kPort + "x`; expected a TCP port"},
  };
  for (const Row& row : rows) {
    const auto config = ShellRemoteControlConfig::from(row.args, row.env);
    const std::string where = row.env.empty() ? "(no variables)" : row.env.front().first + "=" + row.env.front().second;
    if (!row.error.empty()) {
      ASSERT_FALSE(config.has_value()) << where;
      EXPECT_EQ(config.error().to_string(), row.error) << where;
      continue;
    }
    ASSERT_TRUE(config.has_value()) << where << ": " << config.error().to_string();
    EXPECT_EQ(config->host, row.host) << where;
    EXPECT_EQ(config->port, row.port) << where;
    EXPECT_EQ(config->enabled, row.enabled) << where;
  }
}

TEST(ShellRemoteConfig, OnlyLoopbackAddressesCountAsThisMachine) {
  for (const auto& [host, loopback] : std::vector<std::pair<std::string, bool>>{
           {"127.0.0.1", true}, {"127.3.4.5", true}, {"::1", true}, {"0.0.0.0", false}, {"::", false},
           {"192.168.1.2", false}, {"::ffff:127.0.0.1", false}}) {
    EXPECT_EQ(is_loopback(host), loopback) << host;
  }
}

// ---- the handler over scripted parts ----

struct ScriptedWindow final : NativeWindow {
  std::string name = "main";
  std::optional<Size> outer = Size{800, 600};
  std::optional<Point> at = Point{100, 50};
  std::optional<double> scale = 1.0;
  bool takes_keyboard = true;
  int focus_requests = 0;

  std::string label() const override { return name; }
  std::optional<std::string> title() override { return "Orvex"; }
  std::optional<Size> inner_size() override { return Size{780, 560}; }
  std::optional<Size> outer_size() override { return outer; }
  std::optional<Point> outer_position() override { return at; }
  std::optional<double> scale_factor() override { return scale; }
  std::optional<bool> visible() override { return true; }
  std::optional<bool> focused() override { return focus_requests > 0; }
  std::optional<bool> minimized() override { return std::nullopt; }
  std::optional<bool> maximized() override { return false; }
  std::optional<bool> fullscreen() override { return false; }
  std::expected<void, std::string> focus() override {
    ++focus_requests;
    if (!takes_keyboard) return std::unexpected(std::string("another window kept the keyboard"));
    return {};
  }
};

struct ScriptedShell final : Shell {
  std::vector<std::shared_ptr<NativeWindow>> table;
  std::vector<std::pair<std::string, std::string>> emitted;
  bool emits = true;
  std::vector<std::shared_ptr<NativeWindow>> windows() override { return table; }
  std::string product_name() override { return "Orvex"; }
  std::string identifier() override { return "dev.orvex.desktop"; }
  std::expected<void, std::string> emit(std::string_view name, const Value& payload) override {
    if (!emits) return std::unexpected(std::string("no web view took it"));
    emitted.emplace_back(std::string(name), orvex_json::to_string(payload));
    return {};
  }
};

struct RecordingInput final : shell_remote::input_adapter::Input {
  std::vector<std::string> events;
  std::expected<void, std::string> available() override { return {}; }
  std::expected<void, std::string> click_at(double x, double y) override {
    events.push_back("click " + std::to_string(static_cast<int>(x)) + "," + std::to_string(static_cast<int>(y)));
    return {};
  }
  std::expected<void, std::string> type_char(char32_t c) override {
    events.push_back("char " + std::to_string(static_cast<std::uint32_t>(c)));
    return {};
  }
};

struct FixedCapture final : shell_remote::screenshot_adapter::Capture {
  std::string png = "\x89PNG\r\n\x1a\n-picture";
  std::expected<std::string, shell_remote::screenshot_adapter::ScreenshotCaptureError> png_of(NativeWindow&) override {
    return png;
  }
};

class ShellRemoteHandlerTest : public ::testing::Test {
 protected:
  ShellRemoteHandlerTest() { shell_->table.push_back(window_); }

  Value answer(std::string_view command, std::optional<std::string_view> args = std::nullopt) {
    RemoteRequest request{"r1", std::string(command), std::nullopt};
    if (args) request.args = *orvex_json::read(*args);
    const RemoteResponse response = handler_.handle_now(request);
    return orvex_json::to_value(response);
  }
  static std::string code_of(const Value& response) {
    const Value* error = response.find("error");
    return error != nullptr ? *error->string_at("code") : std::string("(none)");
  }

  std::shared_ptr<ScriptedWindow> window_ = std::make_shared<ScriptedWindow>();
  std::shared_ptr<ScriptedShell> shell_ = std::make_shared<ScriptedShell>();
  std::shared_ptr<RecordingInput> input_ = std::make_shared<RecordingInput>();
  std::shared_ptr<FixedCapture> capture_ = std::make_shared<FixedCapture>();
  ShellRemoteHandler handler_{shell_, input_, capture_};
};

TEST_F(ShellRemoteHandlerTest, StatusWindowsAndWindowInfoReadTheTable) {
  EXPECT_EQ(answer("status"), *orvex_json::read(R"({"id": "r1", "success": true, "data": {"app_name": "Orvex",
      "app_identifier": "dev.orvex.desktop", "protocol_version": "shell-remote/0.1", "window_count": 1}})"));
  EXPECT_EQ(answer("windows", "[1, 2]"),
            *orvex_json::read(R"({"id": "r1", "success": true,
                                  "data": [{"id": "main", "title": "Orvex", "visible": true, "focused": false}]})"));
  // What cannot be read takes its default; the window is not focused by reading it.
  const Value info = answer("window_info", "{}");
  EXPECT_EQ(orvex_json::to_string(*info.find("data")),
            R"({"id":"main","title":"Orvex","width":780,"height":560,"outer_width":800,"outer_height":600,)"
            R"("scale_factor":1.0,"x":100,"y":50,"visible":true,"focused":false,"minimized":false,)"
            R"("maximized":false,"fullscreen":false})");
  EXPECT_EQ(window_->focus_requests, 0);
  EXPECT_EQ(code_of(answer("window_info")), "invalid_args");
  EXPECT_EQ(code_of(answer("window_info", R"({"windowId": "other"})")), "window_not_found");
}

TEST_F(ShellRemoteHandlerTest, AnEmptyTableFindsNoWindow) {
  shell_->table.clear();
  EXPECT_EQ(*answer("status").find("data")->find("window_count"), Value(0));
  EXPECT_EQ(*answer("windows").find("data"), Value(orvex_json::Array{}));
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"focus", "{}"}, {"click", R"({"x": 1, "y": 1})"}, {"type_text", R"({"text": "a"})"},
           {"window_info", "{}"}, {"screenshot", "{}"}}) {
    const Value response = answer(command, args);
    EXPECT_EQ(code_of(response), "window_not_found") << command;
    EXPECT_EQ(*response.find("error")->string_at("message"), "window not found") << command;
  }
}

TEST_F(ShellRemoteHandlerTest, ClicksAreCheckedAfterTheRaiseAndLandOnTheOuterFrame) {
  struct Click {
    double x;
    double y;
    std::string code;  // "(none)" for a click that lands
    std::string event;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Click> clicks = {
      {0, 0, "(none)", "click 100,50"},
      {-0.0, 5, "(none)", "click 100,55"},
      {799, 599, "(none)", "click 899,649"},
      {800, 10, "coordinates_out_of_bounds", ""},
      {10, 600, "coordinates_out_of_bounds", ""},
      {nan, 1, "invalid_args", ""},
      {inf, 1, "invalid_args", ""},
      {-1, 1, "invalid_args", ""},
  };
  for (const Click& c : clicks) {
    input_->events.clear();
    const int focused_before = window_->focus_requests;
    const Outcome outcome = click(*shell_, *input_, std::nullopt, c.x, c.y);
    EXPECT_EQ(window_->focus_requests, focused_before + 1) << c.x << "," << c.y << ": raised first";
    if (c.code == "(none)") {
      ASSERT_TRUE(outcome.has_value()) << c.x << "," << c.y;
      EXPECT_EQ(input_->events, std::vector<std::string>{c.event});
      continue;
    }
    ASSERT_FALSE(outcome.has_value()) << c.x << "," << c.y;
    EXPECT_EQ(std::get<shell_remote::input_adapter::InputError>(outcome.error()).code(), c.code);
    EXPECT_TRUE(input_->events.empty());
  }
  EXPECT_EQ(*answer("click", R"({"x": 10, "y": 10})").find("data"), Value());
  EXPECT_EQ(code_of(answer("click", R"({"x": 10})")), "invalid_args");
}

TEST_F(ShellRemoteHandlerTest, NothingIsPostedWhenTheWindowDoesNotTakeTheKeyboard) {
  window_->takes_keyboard = false;
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"focus", "{}"}, {"click", R"({"x": 1, "y": 1})"}, {"type_text", R"({"text": "a"})"}}) {
    const Value response = answer(command, args);
    EXPECT_EQ(code_of(response), "window_focus_failed") << command;
    EXPECT_EQ(*response.find("error")->string_at("message"),
              "failed to focus the target window: another window kept the keyboard");
  }
  EXPECT_TRUE(input_->events.empty());
}

TEST_F(ShellRemoteHandlerTest, TypingSendsEveryScalarValueOnce) {
  EXPECT_EQ(*answer("type_text", R"({"text": "hé✓𝄞"})").find("success"), Value(true));
  EXPECT_EQ(input_->events, (std::vector<std::string>{"char 104", "char 233", "char 10003", "char 119070"}));
  input_->events.clear();
  const Value empty = answer("type_text", R"({"text": ""})");
  EXPECT_EQ(code_of(empty), "invalid_args");
  EXPECT_EQ(*empty.find("error")->string_at("message"), "text to type must not be empty");
  EXPECT_EQ(window_->focus_requests, 3) << "the empty text is refused after the raise";
  EXPECT_TRUE(input_->events.empty());
}

TEST_F(ShellRemoteHandlerTest, ScreenshotsAreBase64OfThePicture) {
  EXPECT_EQ(code_of(answer("screenshot")), "invalid_args");
  const Value shot = answer("screenshot", "{}");
  EXPECT_EQ(*shot.find("data")->string_at("mime_type"), "image/png");
  EXPECT_EQ(orvex_text::base64_decode(*shot.find("data")->string_at("base64")).value(), capture_->png);
  capture_->png.clear();
  EXPECT_EQ(code_of(answer("screenshot", "{}")), "screenshot_empty");
}

TEST_F(ShellRemoteHandlerTest, EventsKeepTheirNameAndNeedOne) {
  EXPECT_EQ(code_of(answer("emit_event", R"({"name": "   "})")), "invalid_args");
  EXPECT_EQ(*answer("emit_event", R"({"name": " ping ", "payload": {"n": 1}})").find("success"), Value(true));
  EXPECT_EQ(*answer("emit_event", R"([" pong ", null])").find("success"), Value(true));
  EXPECT_EQ(shell_->emitted, (std::vector<std::pair<std::string, std::string>>{{" ping ", R"({"n":1})"},
                                                                               {" pong ", "null"}}));
  shell_->emits = false;
  const Value refused = answer("emit_event", R"({"name": "x"})");
  EXPECT_EQ(code_of(refused), "emit_failed");
  EXPECT_EQ(*refused.find("error")->string_at("message"), "failed to emit shell event: no web view took it");
  const Value unknown = answer("Status");
  EXPECT_EQ(code_of(unknown), "unknown_command");
  EXPECT_EQ(*unknown.find("error")->string_at("message"), "unknown shell remote command `Status`");
}

}  // namespace
