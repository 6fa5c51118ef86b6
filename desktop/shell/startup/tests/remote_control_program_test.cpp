// The remote control on the real program: off unless asked, its endpoint published only once it
// listens on this machine, its token required, and its commands answered over the program's main
// window (headless: no window at all; windowed under openbox: the main window).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"
#include "libs/testing/window_manager.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using orvex_json::Value;

// The "remote" entry of the program's command-api.json once it is there; null after the deadline.
Value remote_entry(const fs::path& profile, std::chrono::seconds deadline = std::chrono::seconds(30)) {
  Value found;
  (void)orvex_testing::eventually(
      [&] {
        const auto text = orvex_testing::read_file(profile / "command-api.json");
        auto document = orvex_json::read(text);
        if (!document || !document->is_object() || document->find("remote") == nullptr) return false;
        found = *document->find("remote");
        return true;
      },
      deadline);
  return found;
}

// One WebSocket client of the remote control.
class RemoteClient {
 public:
  // Connected and admitted with the target; `refused` gets the handshake's answer when it is not.
  RemoteClient(int port, const std::string& target, websocket::response_type* refused = nullptr) {
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    websocket::response_type response;
    beast::error_code ec;
    ws_.handshake(response, "127.0.0.1", target, ec);
    admitted_ = !ec;
    if (refused != nullptr) *refused = std::move(response);
  }
  bool admitted() const { return admitted_; }
  Value ask(std::string_view command, std::string_view args = "null") {
    const std::string id = std::to_string(++asked_);
    ws_.write(asio::buffer(R"({"id": ")" + id + R"(", "command": ")" + std::string(command) + R"(", "args": )" +
                           std::string(args) + "}"));
    beast::flat_buffer buffer;
    ws_.read(buffer);
    Value answer = *orvex_json::read(beast::buffers_to_string(buffer.data()));
    EXPECT_EQ(*answer.string_at("id"), id);
    return answer;
  }

 private:
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_{io_};
  bool admitted_ = false;
  int asked_ = 0;
};

std::string code_of(const Value& answer) {
  const Value* error = answer.find("error");
  return error != nullptr ? *error->string_at("code") : std::string("(none)");
}

struct Headless {
  orvex_testing::TempDir dir{"orvex-remote-program"};
  std::optional<orvex_testing::Launch> launch;

  bool start(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
    orvex_testing::LaunchOptions options;
    options.args = std::move(args);
    options.env = std::move(env);
    launch.emplace(ORVEX_DESKTOP_BINARY, dir.path() / "home", std::move(options));
    return launch->port().has_value();
  }
  fs::path profile() const { return launch->profile(); }
};

TEST(RemoteControlProgram, TheFlagAloneListensOnThisMachineFromPort9223AndNeedsTheToken) {
  Headless program;
  ASSERT_TRUE(program.start({"--remote-control"}, {})) << program.launch->err();
  const Value remote = remote_entry(program.profile());
  ASSERT_TRUE(remote.is_object()) << program.launch->err();
  const int port = static_cast<int>(*remote.find("port")->to_f64());
  const std::string token = *remote.string_at("token");
  EXPECT_GE(port, 9223);
  EXPECT_LT(port, 9323);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(*remote.string_at("url"), "ws://127.0.0.1:" + std::to_string(port) + "/?token=" + token);
  // A reader tells a live program's entry from a stale one by its process.
  ASSERT_NE(remote.find("pid"), nullptr) << orvex_json::to_string(remote);
  EXPECT_EQ(*remote.find("pid"), Value(static_cast<std::uint32_t>(program.launch->pid())));
  EXPECT_EQ(program.launch->out().find(token), std::string::npos) << "the token is never printed";
  EXPECT_TRUE(orvex_testing::eventually([&] {
    return program.launch->out().contains("[orvex-desktop] remote control ready: ws://127.0.0.1:" + std::to_string(port));
  })) << program.launch->out();

  websocket::response_type refused;
  EXPECT_FALSE(RemoteClient(port, "/?token=" + token.substr(1) + "x", &refused).admitted());
  EXPECT_EQ(refused.result_int(), 401);
  EXPECT_EQ(refused.body(), "invalid token");

  // Headless there is no native window at all.
  RemoteClient client(port, "/?token=" + token);
  ASSERT_TRUE(client.admitted());
  const Value status = client.ask("status");
  EXPECT_EQ(*status.find("data")->find("window_count"), Value(0));
  EXPECT_EQ(*status.find("data")->string_at("protocol_version"), "shell-remote/0.1");
  EXPECT_EQ(*status.find("data")->string_at("app_name"), "Orvex");
  EXPECT_EQ(*client.ask("windows").find("data"), Value(orvex_json::Array{}));
  EXPECT_EQ(code_of(client.ask("focus", "{}")), "window_not_found");
  EXPECT_EQ(code_of(client.ask("screenshot")), "invalid_args");
  EXPECT_TRUE(program.launch->stop()) << program.launch->err();
}

TEST(RemoteControlProgram, NothingListensUnlessAskedAndABadVariableSaysSo) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> env;
    std::string stderr_line;  // empty: none expected
  };
  const std::vector<Row> rows = {
      {{}, ""},
      {{{"ORVEX_SHELL_REMOTE", "True"}}, ""},
      {{{"ORVEX_SHELL_REMOTE_PORT", "12a"}},
       "[orvex-desktop] remote control disabled: invalid ORVEX_SHELL_REMOTE_PORT value `12a`; expected a TCP port"},
      {{{"ORVEX_SHELL_REMOTE", "1"}, {"ORVEX_SHELL_REMOTE_HOST", "localhost"}},
       "[orvex-desktop] remote control disabled: invalid ORVEX_SHELL_REMOTE_HOST value `localhost`"},
  };
  for (const Row& row : rows) {
    Headless program;
    ASSERT_TRUE(program.start({}, row.env)) << program.launch->err();
    // The command port's own entry is there once the port answers; the remote one never comes.
    EXPECT_FALSE(remote_entry(program.profile(), std::chrono::seconds(0)).is_object());
    EXPECT_TRUE(program.launch->stop());
    EXPECT_FALSE(remote_entry(program.profile(), std::chrono::seconds(0)).is_object());
    if (!row.stderr_line.empty()) EXPECT_NE(program.launch->err().find(row.stderr_line), std::string::npos) << program.launch->err();
  }
}

TEST(RemoteControlProgram, AnAddressBeyondThisMachineIsNotBound) {
  Headless program;
  ASSERT_TRUE(program.start({}, {{"ORVEX_SHELL_REMOTE", "YES"}, {"ORVEX_SHELL_REMOTE_HOST", "0.0.0.0"},
                                 {"ORVEX_SHELL_REMOTE_PORT", "0"}}))
      << program.launch->err();
  const Value remote = remote_entry(program.profile());
  ASSERT_TRUE(remote.is_object()) << program.launch->err();
  EXPECT_TRUE(remote.string_at("url")->starts_with("ws://127.0.0.1:"));
  // Read once the program has ended: the line may come after the port's entry is written.
  EXPECT_TRUE(program.launch->stop());
  EXPECT_NE(program.launch->err().find("ORVEX_SHELL_REMOTE_HOST 0.0.0.0 is ignored"), std::string::npos)
      << program.launch->err();
}

// Windowed under openbox: the main window is the one window, read, focused and photographed.
class RemoteControlWindowTest : public orvex_startup_testing::PortProgramTest {
 protected:
  RemoteControlWindowTest() : PortProgramTest("orvex-remote-window") {}
};

TEST_F(RemoteControlWindowTest, TheMainWindowIsReadFocusedAndPhotographed) {
  orvex_testing::WindowManager wm;
  ASSERT_TRUE(launch(false, {{"ORVEX_SHELL_REMOTE", "1"}, {"ORVEX_SHELL_REMOTE_PORT", "0"}}));
  const Value remote = remote_entry(home() / ".orvex-desktop");
  ASSERT_TRUE(remote.is_object());
  const auto window = orvex_startup_testing::main_window();
  ASSERT_TRUE(window.has_value());
  RemoteClient client(static_cast<int>(*remote.find("port")->to_f64()), "/?token=" + *remote.string_at("token"));
  ASSERT_TRUE(client.admitted());

  EXPECT_EQ(*client.ask("status").find("data")->find("window_count"), Value(1));
  const Value windows = client.ask("windows");
  ASSERT_EQ(windows.find("data")->as_array().size(), 1u) << orvex_json::to_string(windows);
  EXPECT_EQ(*windows.find("data")->as_array().front().string_at("id"), "main");

  // The sizes as the X server has them, once the window manager has settled the window: the
  // content's size first, then the outer frame around it (read from the frame the window manager
  // puts around the window, which can come a little after).
  Value info;
  const auto outer_at_least = [](const Value& data, std::string_view outer, std::string_view inner) {
    return data.find(outer)->to_f64().value_or(0) >= data.find(inner)->to_f64().value_or(1);
  };
  EXPECT_TRUE(orvex_testing::eventually([&] {
    info = client.ask("window_info", "{}");
    const auto now = orvex_startup_testing::main_window();
    const Value& data = *info.find("data");
    return now && *data.find("width") == Value(now->width) && *data.find("height") == Value(now->height) &&
           outer_at_least(data, "outer_width", "width") && outer_at_least(data, "outer_height", "height");
  })) << orvex_json::to_string(info);
  const double width = info.find("data")->find("width")->to_f64().value_or(0);
  const double height = info.find("data")->find("height")->to_f64().value_or(0);

  EXPECT_EQ(*client.ask("focus", "{}").find("success"), Value(true));
  EXPECT_TRUE(orvex_testing::eventually([&] {
    return *client.ask("window_info", R"({"windowId": "main"})").find("data")->find("focused") == Value(true);
  }));

  const Value shot = client.ask("screenshot", "{}");
  ASSERT_EQ(*shot.find("success"), Value(true)) << orvex_json::to_string(shot);
  const auto png = orvex_text::base64_decode(*shot.find("data")->string_at("base64"));
  ASSERT_TRUE(png.has_value());
  const fs::path file = home() / "shot.png";
  orvex_testing::write_file(file, *png);
  EXPECT_EQ(orvex_startup_testing::identified(file.string()),
            "PNG " + std::to_string(static_cast<int>(width)) + " " + std::to_string(static_cast<int>(height)));
}

// A field over the whole page that records the clicks it gets.
constexpr std::string_view kFieldPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>remote field</title>"
    "<style>html,body{margin:0}input{position:fixed;inset:0;width:100%;height:100%}</style>"
    "</head><body><input id=\"f\"><script>window.seen = [];"
    "document.addEventListener('click', (e) => window.seen.push(e.target.id + ' ' + e.isTrusted));"
    "</script></body></html>";

TEST_F(RemoteControlWindowTest, AClickAndTypedTextReachTheFocusedPage) {
  orvex_testing::WindowManager wm;
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "field.html", std::string(kFieldPage));
  ASSERT_TRUE(launch(true, {{"ORVEX_SHELL_REMOTE", "1"}, {"ORVEX_SHELL_REMOTE_PORT", "0"}}));
  const std::string id = open_page(nginx.url("/field.html"), "remote field");
  ASSERT_FALSE(id.empty()) << "the page did not load";
  ok("window.maximize", R"({"windowId": )" + orvex_json::quoted(id) + "}");
  const Value remote = remote_entry(home() / ".orvex-desktop");
  ASSERT_TRUE(remote.is_object());
  RemoteClient client(static_cast<int>(*remote.find("port")->to_f64()), "/?token=" + *remote.string_at("token"));
  ASSERT_TRUE(client.admitted());

  // The middle of the main window's frame lies on the maximised page.
  const Value answered = client.ask("window_info", "{}");
  const Value& info = *answered.find("data");
  const double x = info.find("outer_width")->to_f64().value_or(0) / 2;
  const double y = info.find("outer_height")->to_f64().value_or(0) / 2;
  const Value clicked =
      client.ask("click", R"({"x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(y) + "}");
  ASSERT_EQ(*clicked.find("success"), Value(true)) << orvex_json::to_string(clicked);
  EXPECT_TRUE(orvex_testing::eventually([&] { return in_page(id, "return window.seen.join(',')") == Value("f true"); }))
      << orvex_json::to_string(in_page(id, "return window.seen.join(',')"));

  const Value typed = client.ask("type_text", R"({"text": "héllo ✓ 𝄞"})");
  ASSERT_EQ(*typed.find("success"), Value(true)) << orvex_json::to_string(typed);
  EXPECT_TRUE(orvex_testing::eventually(
      [&] { return in_page(id, "return document.getElementById('f').value") == Value("héllo ✓ 𝄞"); }))
      << orvex_json::to_string(in_page(id, "return document.getElementById('f').value"));
}

}  // namespace
