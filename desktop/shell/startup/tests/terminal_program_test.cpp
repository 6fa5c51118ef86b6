// Terminals on the real program: the windowed `orvex-desktop` on the test's X display opens a
// terminal window with a login shell on a real pseudo-terminal; the command port's terminal
// commands type, paste and resize, the shell's output comes back over the WebSocket as
// "terminal.output" events, and closing the window ends the shell.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/shell/startup/tests/window_fixture.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/launch.h"
#include "libs/testing/processes.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace beast = boost::beast;
namespace asio = boost::asio;
using orvex_json::Value;
using orvex_startup_testing::flag_at;
using orvex_startup_testing::kWindowDeadline;
using orvex_startup_testing::text_at;

// The terminal events a WebSocket client of the port receives, read by a thread of its own until
// the socket closes: each window's output as one text, and the windows whose output ended.
class TerminalEvents {
 public:
  explicit TerminalEvents(int port) : ws_(io_) {
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.handshake("127.0.0.1", std::string("/?token=") + orvex_testing::kLaunchToken);
    reader_ = std::thread([this] { read(); });
  }
  ~TerminalEvents() {
    boost::system::error_code ignored;
    ws_.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    reader_.join();
  }

  std::string output(const std::string& window) {
    std::lock_guard lock(mu_);
    return output_[window];
  }
  bool exited(const std::string& window) {
    std::lock_guard lock(mu_);
    return exited_.contains(window);
  }

 private:
  void read() {
    for (;;) {
      beast::flat_buffer buffer;
      boost::system::error_code failed;
      ws_.read(buffer, failed);
      if (failed) return;
      const auto message = orvex_json::read(beast::buffers_to_string(buffer.data()));
      if (!message || !message->is_object()) continue;
      const std::string window = text_at(*message, "windowId");
      bool output = false;
      bool exit = false;
      for (const auto& [key, value] : message->as_object()) {
        if (value == Value("terminal.output")) output = true;
        if (value == Value("terminal.exited")) exit = true;
      }
      std::lock_guard lock(mu_);
      if (output) output_[window] += text_at(*message, "data");
      if (exit) exited_[window] = true;
    }
  }

  asio::io_context io_;
  beast::websocket::stream<asio::ip::tcp::socket> ws_;
  std::mutex mu_;
  std::map<std::string, std::string> output_;
  std::map<std::string, bool> exited_;
  std::thread reader_;
};

class TerminalProgramTest : public orvex_startup_testing::PortProgramTest {
 protected:
  TerminalProgramTest() : PortProgramTest("orvex-terminal-program") {}
};

TEST_F(TerminalProgramTest, ATerminalWindowsShellIsTypedIntoPastedIntoResizedAndEndsWithTheWindow) {
  ASSERT_TRUE(launch(false));
  TerminalEvents events(port_);
  const std::string id = text_at(ok("window.open", R"({"kind": "terminal"})"), "windowId");
  ASSERT_FALSE(id.empty());
  const std::string window = orvex_json::quoted(id);
  const auto shows = [&](std::string_view text) {
    return orvex_testing::eventually([&] { return events.output(id).find(text) != std::string::npos; },
                                     kWindowDeadline);
  };

  ok("terminal.write", R"({"windowId": )" + window + R"(, "data": "echo ready-$((6*7)) pid-$$\n"})");
  ASSERT_TRUE(shows("ready-42")) << events.output(id);
  std::smatch found;
  const std::string seen = events.output(id);
  ASSERT_TRUE(std::regex_search(seen, found, std::regex("ready-42 pid-([0-9]+)"))) << seen;
  const pid_t shell = static_cast<pid_t>(std::stol(found[1].str()));

  ok("terminal.resize", R"({"windowId": )" + window + R"(, "cols": 120, "rows": 40})");
  ok("terminal.write", R"({"windowId": )" + window + R"(, "data": "stty size\n"})");
  EXPECT_TRUE(shows("40 120")) << events.output(id);
  // The prompt after it, which asks for bracketed paste again.
  EXPECT_TRUE(orvex_testing::eventually([&] {
    const std::string out = events.output(id);
    const std::size_t size = out.find("40 120");
    return size != std::string::npos && out.find("\x1b[?2004h", size) != std::string::npos;
  }, kWindowDeadline)) << events.output(id);

  // Bash has bracketed paste on at its prompt: the pasted line waits for its Enter.
  const Value pasted = ok("terminal.paste", R"({"windowId": )" + window + R"js(, "text": "echo pasted-$((2+3))"})js");
  ASSERT_TRUE(pasted.is_object()) << orvex_json::to_string(pasted);
  EXPECT_EQ(pasted.find("pasted") != nullptr ? *pasted.find("pasted") : Value(), Value(std::uint64_t{20}));
  EXPECT_EQ(pasted.find("bracketed") != nullptr ? *pasted.find("bracketed") : Value(), Value(true));
  ok("terminal.write", R"({"windowId": )" + window + R"(, "data": "\r"})");
  EXPECT_TRUE(shows("pasted-5")) << events.output(id);

  // A command line run and awaited: the shell's own markers give its status and output.
  const Value ran = ok("terminal.exec", R"({"windowId": )" + window +
                                            R"js(, "command": "sh -c 'printf hi; exit 3'"})js");
  EXPECT_EQ(orvex_json::to_string(ran), R"({"ran":true,"exit":3,"output":"hi"})");

  // The storage guard's report and plan answer over the port.
  const Value report = ok("storage.report");
  for (const char* key : {"volume", "pressure", "reclaimableBytes", "consumers", "thresholds", "cleanups"}) {
    EXPECT_NE(report.find(key), nullptr) << key << " in " << orvex_json::to_string(report);
  }
  const Value plan = ok("storage.plan");
  EXPECT_NE(plan.find("items"), nullptr) << orvex_json::to_string(plan);

  ok("window.close", R"({"windowId": )" + window + "}");
  EXPECT_TRUE(orvex_testing::eventually([&] { return orvex_testing::process_ended(shell); }, kWindowDeadline));
  EXPECT_TRUE(orvex_testing::eventually([&] { return events.exited(id); }, kWindowDeadline));
  EXPECT_NE(refusal("terminal.write", R"({"windowId": )" + window + R"(, "data": "x"})").find("no terminal window"),
            std::string::npos);
}

// A command that prints far more than an answer carries: the answer is the last MiB of its output
// after a line that counts all of it, and the terminal goes on running commands.
TEST_F(TerminalProgramTest, AHugeOutputIsAnsweredAsItsLastMebibyte) {
  ASSERT_TRUE(launch(false));
  const std::string id = text_at(ok("window.open", R"({"kind": "terminal"})"), "windowId");
  ASSERT_FALSE(id.empty());
  const std::string window = orvex_json::quoted(id);
  const Value ran = ok("terminal.exec", R"({"windowId": )" + window +
                                            R"js(, "command": "head -c 64000000 /dev/zero | tr '\\0' a", )js"
                                            R"js("timeoutMs": 240000})js");
  EXPECT_TRUE(flag_at(ran, "ran")) << orvex_json::to_string(ran).substr(0, 300);
  const std::string output = text_at(ran, "output");
  const std::string cut = "… 62951424 bytes left out: the output came to 64000000 bytes (61.0 MB), of which the last "
                          "1048576 follow\n";
  EXPECT_EQ(output.size(), cut.size() + 1'048'576);
  EXPECT_TRUE(output == cut + std::string(1'048'576, 'a')) << output.substr(0, 300);
  EXPECT_EQ(orvex_json::to_string(ok("terminal.exec", R"({"windowId": )" + window + R"(, "command": "echo after"})")),
            R"({"ran":true,"exit":0,"output":"after"})");
}

}  // namespace
