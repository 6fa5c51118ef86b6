// The real program's audio channel on its command port, with no call up: microphone bytes and
// route messages are taken and dropped, a message over 1 MiB ends that connection only, and the
// upgrade target (which holds the command token) is never logged.
#include <gtest/gtest.h>

#include <string>

#include "libs/testing/audio_client.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

TEST(AudioChannelProgram, WithoutACallMicrophoneBytesAreDroppedAndAnOversizedMessageEndsItsConnectionOnly) {
  orvex_testing::TempDir dir("orvex-audio-channel");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home");
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value());
  const auto at = static_cast<std::uint16_t>(*port);
  const std::string target = orvex_testing::audio_target(orvex_testing::kLaunchToken);

  orvex_testing::WsClient page;
  orvex_testing::WsClient oversized;
  ASSERT_FALSE(page.open(at, target));
  ASSERT_FALSE(oversized.open(at, target));
  EXPECT_FALSE(page.send_binary(std::string(3'840, '\0')));  // a 20 ms frame with no call to hear it
  EXPECT_FALSE(page.send(R"({"wmRoute":1,"hold":true,"why":"test"})"));
  EXPECT_FALSE(page.send(R"({"wmPlayback":1})"));
  (void)oversized.send_binary(std::string(2 << 20, '\0'));  // may fail part-way: the program ends it
  EXPECT_FALSE(oversized.read().has_value());  // ended by the program

  // The other page and the command port go on.
  EXPECT_FALSE(page.send_binary(std::string(1 << 20, '\0')));  // exactly the cap is taken
  orvex_testing::WsClient commands;
  ASSERT_FALSE(commands.open(at, "/?token=" + std::string(orvex_testing::kLaunchToken)));
  commands.send(R"({"id":"1","cmd":"system.ping"})");
  EXPECT_NE(commands.answer_to("1").find(R"("ok":true)"), std::string::npos);
  EXPECT_FALSE(page.close()) << "the page's connection ended too";
  commands.close();
  EXPECT_TRUE(launch.stop());
  EXPECT_EQ(launch.log().find(orvex_testing::kLaunchToken), std::string::npos);
  EXPECT_EQ(launch.err().find(orvex_testing::kLaunchToken), std::string::npos);
}

}  // namespace
