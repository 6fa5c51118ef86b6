// The real program's command port beside a reconnecting flood of local clients without the token,
// run by a helper process: token holders are answered, the slow to write among them too.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/port_client.h"
#include "libs/testing/reporting_child.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif
#ifndef ORVEX_PORT_FLOOD
#error "ORVEX_PORT_FLOOD must name the flood helper"
#endif

namespace {

using namespace std::chrono_literals;

// A client that connects and writes its request only a while later (a busy event loop, a
// browser's preconnect) is not closed for the flood's reconnections, which take the places of
// connections that have waited longer; one that writes at once is answered beside them.
TEST(Program, ATokenHolderSlowToWriteIsAnsweredBesideAReconnectingFlood) {
  orvex_testing::TempDir dir("orvex-port-flood");
  orvex_testing::Launch program(ORVEX_DESKTOP_BINARY, dir.path() / "home");
  const std::optional<int> port = program.port();
  ASSERT_TRUE(port.has_value()) << program.err();
  const auto on = static_cast<std::uint16_t>(*port);
  orvex_testing::ReportingChild flood(ORVEX_PORT_FLOOD, {std::to_string(on)});
  ASSERT_TRUE(flood.wait_for_lines(1));

  const std::string ping = orvex_testing::http_request("POST", "/command", R"({"cmd":"system.ping"})",
                                                       std::string("Bearer ") + orvex_testing::kLaunchToken);
  const std::string pong = "\r\n\r\n{\"ok\":true,\"result\":{\"pong\":true}}";
  for (int i = 0; i < 15; ++i) {
    orvex_testing::PortConnection slow(on);
    std::this_thread::sleep_for(100ms);  // the client's delay is what is tried here, not a wait
    EXPECT_TRUE(slow.send(ping)) << i;
    EXPECT_TRUE(slow.read_to_end().ends_with(pong)) << i;
    EXPECT_TRUE(orvex_testing::http_exchange(on, ping).ends_with(pong)) << i;
  }
  flood.kill_now();
  EXPECT_TRUE(program.stop()) << program.err();
}

}  // namespace
