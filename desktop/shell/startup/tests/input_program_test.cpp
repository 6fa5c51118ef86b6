// The input commands on the real program over its port: the windowed `orvex-desktop` on the test's
// X display (whose server offers XTEST), on the isolated test route so that the port's client may
// change the person's input setting. Real input is available; the default mode is stored in
// settings.json and read back; the agent cursor's switch holds and is announced on the WebSocket;
// a light click and light typing reach a browser window's page on nginx; real input is refused to
// the port's client before anyone is asked.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;
using orvex_startup_testing::text_at;

// A page with a text field, which notes every click it gets (with whether it was trusted) in
// `window.seen`.
constexpr std::string_view kFieldPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>field ready</title>"
    "<style>html,body{margin:0}input{position:absolute;left:20px;top:20px;width:300px;height:40px}</style>"
    "</head><body><input id=\"f\"><script>window.seen = [];"
    "document.addEventListener('click', (e) => window.seen.push(e.target.id + ' ' + e.isTrusted));"
    "</script></body></html>";

class InputProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  InputProgramTest() : PortProgramTest("orvex-input-program") { mark_test_profile(); }

  std::string settings_file() const { return orvex_testing::read_file(home() / ".orvex-desktop" / "settings.json"); }
};

// The program posts real input through the test display's XTEST.
TEST_F(InputProgramTest, RealInputIsAvailableOnTheDisplay) {
  ASSERT_TRUE(launch(true));
  EXPECT_EQ(orvex_json::to_string(ok("input.status")),
            R"({"ok":true,"permission":"granted","detail":"OS-level input injection is permitted"})");
}

TEST_F(InputProgramTest, TheQuietCommandsReadAndChangeTheInputSettings) {
  ASSERT_TRUE(launch(true));
  EXPECT_EQ(orvex_json::to_string(ok("input.mode")), R"({"default":"light"})");
  EXPECT_EQ(orvex_json::to_string(ok("input.setMode", R"({"mode": " HARD "})")), R"({"mode":"hard"})");
  EXPECT_NE(settings_file().find(R"("inputMode": "hard")"), std::string::npos) << settings_file();
  EXPECT_EQ(orvex_json::to_string(ok("input.mode")), R"({"default":"hard"})");
  EXPECT_EQ(refusal("input.setMode", R"({"mode": "seat"})"), R"(invalid_args: mode is "light" or "hard")");
  EXPECT_EQ(orvex_json::to_string(ok("input.mode")), R"({"default":"hard"})");

  EXPECT_EQ(orvex_json::to_string(ok("input.cursor")), R"({"visible":true})");
  EXPECT_EQ(orvex_json::to_string(ok("input.setCursor", R"({"visible": false})")), R"({"visible":false})");
  EXPECT_EQ(orvex_json::to_string(ok("input.cursor")), R"({"visible":false})");
  EXPECT_EQ(refusal("input.setCursor", R"({"visible": "no"})"), "invalid_args: visible is true or false");
}

// A light click lands in a browser window's page by page input, the field it hit takes the
// focus, and light typing fills it; the window is named as the agent cursor shows it.
TEST_F(InputProgramTest, LightInputReachesABrowserPage) {
  orvex_testing::Nginx nginx;
  orvex_testing::write_file(nginx.root() / "field.html", std::string(kFieldPage));
  ASSERT_TRUE(launch(true));
  const std::string id = open_page(nginx.url("/field.html"), "field ready");
  ASSERT_FALSE(id.empty()) << "the page did not load";

  const Value clicked = ok("input.click", R"({"windowId": )" + orvex_json::quoted(id) + R"(, "x": 60, "y": 40})");
  const Value* light = clicked.find("light");
  EXPECT_TRUE(light != nullptr && *light == Value(true)) << orvex_json::to_string(clicked);
  EXPECT_FALSE(text_at(clicked, "injector").empty()) << orvex_json::to_string(clicked);
  const Value seen = in_page(id, "return window.seen.join(',')");
  ASSERT_TRUE(seen.is_string()) << orvex_json::to_string(seen);
  EXPECT_TRUE(seen.as_string().starts_with("f ")) << seen.as_string();

  EXPECT_EQ(orvex_json::to_string(ok("input.type", R"({"text": "crème ✓"})")), R"({"typed":7,"into":"web"})");
  EXPECT_EQ(in_page(id, "return document.getElementById('f').value"), Value("crème ✓"));
}

// The agent cursor's switch is announced on the bus, which the WebSocket carries.
TEST_F(InputProgramTest, TheCursorSwitchReachesTheWebSocket) {
  ASSERT_TRUE(launch(true));
  namespace beast = boost::beast;
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port_)));
  ws.handshake("127.0.0.1", std::string("/?token=") + orvex_testing::kLaunchToken);
  ws.write(asio::buffer(std::string(R"({"id": "1", "cmd": "input.setCursor", "args": {"visible": false}})")));
  std::vector<std::string> messages;
  bool concealed = false;
  bool answered = false;
  while (!(concealed && answered) && messages.size() < 200) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    const Value message = orvex_testing::json(beast::buffers_to_string(buffer.data()));
    messages.push_back(orvex_json::to_string(message));
    if (message.find("id") != nullptr) answered = true;
    const Value* event = message.find("event");
    const Value* payload = event != nullptr && event->is_object() ? event : &message;
    if (text_at(*payload, "event") == "input.cursor" && text_at(*payload, "action") == "conceal") concealed = true;
  }
  EXPECT_TRUE(concealed) << messages.back();
  EXPECT_EQ(orvex_json::to_string(ok("input.cursor")), R"({"visible":false})");
}

// Real input is the assistant's: the port's client is refused before any card is raised, and may
// still use light input.
TEST_F(InputProgramTest, RealInputIsRefusedToThePortsClient) {
  ASSERT_TRUE(launch(true));
  const std::string refused = refusal("input.clickAt", R"({"x": 10, "y": 10})");
  EXPECT_TRUE(refused.starts_with("real_input_is_zarav: ")) << refused;
  EXPECT_EQ(orvex_json::to_string(ok("security.pending")), R"({"pending":[]})");
}

}  // namespace
