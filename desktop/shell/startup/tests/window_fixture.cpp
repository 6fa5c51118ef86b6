#include "desktop/shell/startup/tests/window_fixture.h"

#include <cctype>
#include <cstdlib>
#include <regex>
#include <utility>

#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/port_client.h"
#include "libs/testing/programs.h"

namespace orvex_startup_testing {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_testing::shell_quoted;

const fs::path kFrontend = fs::path(ORVEX_SOURCE_DIR) / "libs/testing/frontend";

std::optional<Geometry> main_window() {
  const auto info = orvex_testing::run_capture("xwininfo -name Orvex 2>/dev/null");
  if (!info || info->find("Map State: IsViewable") == std::string::npos) return std::nullopt;
  const auto field = [&](const char* name) -> std::optional<int> {
    const std::regex pattern(std::string(name) + ":\\s+(-?[0-9]+)");
    std::smatch m;
    if (!std::regex_search(*info, m, pattern)) return std::nullopt;
    return std::stoi(m[1]);
  };
  const auto x = field("Absolute upper-left X");
  const auto y = field("Absolute upper-left Y");
  const auto width = field("Width");
  const auto height = field("Height");
  std::smatch id;
  if (!x || !y || !width || !height || !std::regex_search(*info, id, std::regex("Window id: (0x[0-9a-fA-F]+)"))) {
    return std::nullopt;
  }
  return Geometry{std::stoul(id[1], nullptr, 16), *x, *y, *width, *height};
}

bool photograph(const Geometry& window, const fs::path& png) {
  const fs::path screen = png.parent_path() / "screen.png";
  const std::string crop = std::to_string(window.width) + "x" + std::to_string(window.height) + "+" +
                           std::to_string(window.x) + "+" + std::to_string(window.y);
  return orvex_testing::run_capture("import -window root " + shell_quoted(screen.string()) + " && convert " +
                                    shell_quoted(screen.string()) + " -crop " + crop + " +repage " +
                                    shell_quoted(png.string()))
      .has_value();
}

std::string identified(const std::string& path) {
  return orvex_testing::run_capture("identify -format '%m %w %h' " + shell_quoted(path) + " 2>/dev/null").value_or("");
}

std::string pixel(const fs::path& png, int x, int y) {
  const auto text = orvex_testing::run_capture("convert " + shell_quoted(png.string()) + " -crop 1x1+" +
                                               std::to_string(x) + "+" + std::to_string(y) +
                                               " -depth 8 txt:- 2>/dev/null");
  std::smatch m;
  if (!text || !std::regex_search(*text, m, std::regex("#([0-9A-Fa-f]{6})"))) return {};
  std::string hex = m[1];
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

Value command(int port, const std::string& body) {
  orvex_testing::PortConnection connection(static_cast<std::uint16_t>(port));
  connection.send("POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: Bearer " +
                  std::string(orvex_testing::kLaunchToken) +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\n\r\n" + body);
  const std::string answer = connection.read_to_end();
  const std::size_t blank = answer.find("\r\n\r\n");
  if (blank == std::string::npos) return Value();
  auto read = orvex_json::read(answer.substr(blank + 4));
  return read ? std::move(*read) : Value();
}

Value result_of(const Value& answer) {
  if (!answer.is_object()) return Value();
  const Value* result = answer.as_object().find("result");
  return result != nullptr ? *result : Value();
}

std::string text_at(const Value& object, std::string_view key) {
  const std::string* text = object.is_object() ? object.string_at(key) : nullptr;
  return text != nullptr ? *text : std::string();
}

double number_at(const Value& object, std::string_view key) {
  const Value* number = object.is_object() ? object.find(key) : nullptr;
  return number != nullptr ? number->to_f64().value_or(0) : 0;
}

bool flag_at(const Value& object, std::string_view key) {
  const Value* flag = object.is_object() ? object.find(key) : nullptr;
  return flag != nullptr && *flag == Value(true);
}

orvex_testing::LaunchOptions windowed(const orvex_testing::TempDir& dir, bool with_frontend) {
  orvex_testing::LaunchOptions options;
  options.display = true;
  options.working_dir = dir.path() / "cwd";
  if (with_frontend) options.frontend = kFrontend;
  return options;
}

void WindowTest::SetUp() {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X display: ctest runs this test on an X server of its own";
}

void ManagedWindowTest::SetUp() {
  WindowTest::SetUp();
  if (HasFatalFailure()) return;
  wm_.emplace();
}

void ManagedWindowTest::TearDown() { wm_.reset(); }

std::optional<Geometry> ManagedWindowTest::managed_main_window() {
  std::optional<Geometry> window;
  if (!orvex_testing::eventually([&] { return (window = main_window()).has_value() && wm().managed(window->id); },
                                 kWindowDeadline)) {
    return std::nullopt;
  }
  return window;
}

void PortProgramTest::TearDown() {
  if (launch_) EXPECT_TRUE(launch_->stop()) << launch_->err();
}

void PortProgramTest::mark_test_profile() const {
  std::filesystem::create_directories(home() / ".orvex-desktop");
  orvex_testing::write_file(home() / ".orvex-desktop" / "isolated-test-profile", "");
}

bool PortProgramTest::launch(bool test_route, std::vector<std::pair<std::string, std::string>> env) {
  orvex_testing::LaunchOptions options = windowed(dir_, true);
  if (test_route) options.env.emplace_back("ORVEX_ISOLATED_TEST_ROUTE", "1");
  for (auto& variable : env) options.env.push_back(std::move(variable));
  launch_.emplace(ORVEX_DESKTOP_BINARY, home(), options);
  const std::optional<int> port = launch_->port();
  EXPECT_TRUE(port.has_value()) << launch_->err();
  if (!port) return false;
  port_ = *port;
  return true;
}

Value PortProgramTest::call(std::string_view cmd, std::string_view args) const {
  return command(port_, R"({"cmd": )" + orvex_json::quoted(cmd) + R"(, "args": )" + std::string(args) + "}");
}

Value PortProgramTest::ok(std::string_view cmd, std::string_view args) const {
  const Value answer = call(cmd, args);
  const Value* done = answer.find("ok");
  EXPECT_TRUE(done != nullptr && *done == Value(true)) << cmd << " " << args << ": " << orvex_json::to_string(answer);
  return result_of(answer);
}

std::string PortProgramTest::refusal(std::string_view cmd, std::string_view args) const {
  const Value answer = call(cmd, args);
  const Value* error = answer.find("error");
  if (error == nullptr) return "no error in " + orvex_json::to_string(answer);
  return text_at(*error, "code") + ": " + text_at(*error, "message");
}

Value PortProgramTest::in_page(const std::string& id, const std::string& script) const {
  const Value answer = result_of(call("system.surfaceEval", R"({"label": )" + orvex_json::quoted("wm-content-" + id) +
                                                                R"(, "script": )" + orvex_json::quoted(script) + "}"));
  const Value* value = answer.find("value");
  return value != nullptr ? *value : Value();
}

orvex_json::Value PortProgramTest::first_pending_card() const {
  orvex_json::Value card;
  (void)orvex_testing::eventually(
      [&] {
        const orvex_json::Value pending = result_of(call("security.pending"));
        const orvex_json::Value* all = pending.find("pending");
        if (all == nullptr || !all->is_array() || all->as_array().empty()) return false;
        card = all->as_array().front();
        return true;
      },
      kWindowDeadline);
  return card;
}

PortProgramTest::StopThenJoin::~StopThenJoin() {
  if (launch) {
    EXPECT_TRUE(launch->stop()) << launch->err() << launch->log();
    launch.reset();
  }
  if (thread.joinable()) thread.join();
}

std::string PortProgramTest::open_page(const std::string& url, std::string_view title) const {
  const Value opened = ok("window.open", R"({"kind": "browser", "url": )" + orvex_json::quoted(url) + "}");
  const std::string id = text_at(opened, "windowId");
  if (id.empty()) return id;
  const bool loaded = orvex_testing::eventually(
      [&] { return in_page(id, "return document.title") == Value(std::string(title)); }, kPageDeadline);
  if (!loaded) return {};
  const Value listed = result_of(call("window.list"));
  const Value* windows = listed.find("windows");
  for (const Value& w : windows != nullptr && windows->is_array() ? windows->as_array() : orvex_json::Array{}) {
    if (text_at(w, "kind") == "onboarding") {
      (void)call("window.close", R"({"windowId": )" + orvex_json::quoted(text_at(w, "id")) + "}");
    }
  }
  (void)ok("window.focus", R"({"windowId": )" + orvex_json::quoted(id) + "}");
  return id;
}

}  // namespace orvex_startup_testing
