// A voice call on the real program: started natively over the command port, it hears a page's
// microphone frames on the audio channel (the level rises, the session log counts the blocks),
// follows the pill's reports and mute, and ends with its summary logged; a second native start
// in a row ends the first and the new call hears.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/audio_client.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;

std::string text_of(const Value& value) {
  std::string out;
  orvex_json::write_value(out, value);
  return out;
}

// 20 ms of a 200 Hz tone at 48 kHz as the page sends it: little-endian 32-bit floats.
std::string tone_frame() {
  std::vector<float> samples(960);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.4F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 200.0 * static_cast<double>(i) / 48'000.0));
  }
  std::string bytes(samples.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

class Commands {
 public:
  explicit Commands(std::uint16_t port) { opened_ = !client_.open(port, "/?token=" + std::string(orvex_testing::kLaunchToken)); }
  bool opened() const { return opened_; }
  // The command's answer, parsed; null when it could not be read.
  Value ask(const std::string& cmd, const std::string& args = "{}") {
    const std::string id = std::to_string(++next_);
    client_.send(R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}");
    auto parsed = orvex_json::read(client_.answer_to(id));
    return parsed ? *parsed : Value(nullptr);
  }
  void close() { client_.close(); }

 private:
  orvex_testing::WsClient client_;
  bool opened_ = false;
  int next_ = 0;
};

const Value* result_of(const Value& answer) { return answer.find("result"); }

double level_of(Commands& commands) {
  const Value answer = commands.ask("voice.level");
  const Value* result = result_of(answer);
  const Value* level = result != nullptr ? result->find("level") : nullptr;
  return level != nullptr ? level->to_f64().value_or(-1.0) : -1.0;
}

TEST(VoiceCallProgram, ANativeCallHearsThePageFollowsThePillAndEndsWithItsSummary) {
  orvex_testing::TempDir dir("orvex-voice-call");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home");
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value());
  const auto at = static_cast<std::uint16_t>(*port);
  Commands commands(at);
  ASSERT_TRUE(commands.opened());

  const Value started = commands.ask("voice.start", R"({"open": true})");
  ASSERT_NE(result_of(started), nullptr) << text_of(started);
  EXPECT_EQ(*result_of(started)->find("opened"), Value(true));

  orvex_testing::WsClient page;
  ASSERT_FALSE(page.open(at, orvex_testing::audio_target(orvex_testing::kLaunchToken)));
  const std::string frame = tone_frame();
  EXPECT_TRUE(orvex_testing::eventually([&] {
    (void)page.send_binary(frame);
    return level_of(commands) > 0.05;
  }));
  const Value health = commands.ask("voice.health");
  const std::string health_text = text_of(health);
  const auto blocks = health_text.find("\"micBlocks\":");
  ASSERT_NE(blocks, std::string::npos) << health_text;
  EXPECT_NE(health_text[blocks + std::strlen("\"micBlocks\":")], '0') << health_text;

  EXPECT_EQ(result_of(commands.ask("voice.report", R"({"phase": "live", "doing": "listening"})"))->is_null(), true);
  const Value state = commands.ask("voice.state");
  EXPECT_EQ(*result_of(state)->find("phase"), Value("live"));
  EXPECT_EQ(*result_of(commands.ask("voice.mute"))->find("asked"), Value("mute"));
  EXPECT_EQ(*result_of(commands.ask("voice.state"))->find("muted"), Value(true));
  EXPECT_EQ(*result_of(commands.ask("voice.toggle"))->find("asked"), Value("end"));

  // A second native start ends the first call; the new one hears the page.
  ASSERT_NE(result_of(commands.ask("voice.start", R"({"open": true})")), nullptr);
  EXPECT_TRUE(orvex_testing::eventually([&] {
    (void)page.send_binary(frame);
    return level_of(commands) > 0.05;
  }));
  EXPECT_EQ(*result_of(commands.ask("voice.end"))->find("asked"), Value("end"));
  EXPECT_EQ(level_of(commands), 0.0);

  page.close();
  commands.close();
  EXPECT_TRUE(launch.stop());
  const std::string log = launch.log();
  EXPECT_NE(log.find("voice: call 1 ended after "), std::string::npos) << log;
  EXPECT_NE(log.find("voice: call 2 ended after "), std::string::npos);
  EXPECT_LT(log.find("voice: call 1 ended after "), log.find("voice: call 2 up (webview transport)"));
}


// The audio socket's address holds the command token, so only the person's console gets it: a
// command-port client is refused; on the isolated test route (the console's stand-in) it is
// answered while a call is up, null otherwise, and the page gets in with it.
TEST(VoiceCallProgram, TheAudioEndpointIsThePersonsAlone) {
  {
    orvex_testing::TempDir dir("orvex-voice-endpoint");
    orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home");
    ASSERT_TRUE(launch.port().has_value());
    Commands commands(static_cast<std::uint16_t>(*launch.port()));
    ASSERT_TRUE(commands.opened());
    ASSERT_NE(result_of(commands.ask("voice.start", R"({"open": true})")), nullptr);
    const Value refused = commands.ask("voice.audioEndpoint");
    EXPECT_EQ(result_of(refused), nullptr) << text_of(refused);
    EXPECT_EQ(text_of(refused).find(orvex_testing::kLaunchToken), std::string::npos);
    commands.close();
    EXPECT_TRUE(launch.stop());
  }
  orvex_testing::TempDir dir("orvex-voice-endpoint");
  orvex_testing::write_file(dir.path() / "home" / ".orvex-desktop" / "isolated-test-profile", "");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               {.env = {{"ORVEX_ISOLATED_TEST_ROUTE", "1"}, {"ORVEX_VOICE_WORKLET", " Off "}}});
  ASSERT_TRUE(launch.port().has_value());
  const auto at = static_cast<std::uint16_t>(*launch.port());
  Commands commands(at);
  ASSERT_TRUE(commands.opened());
  EXPECT_EQ(text_of(*result_of(commands.ask("voice.audioEndpoint"))), R"({"url":null})") << "no call is up";
  ASSERT_NE(result_of(commands.ask("voice.start", R"({"open": true})")), nullptr);
  const std::string url = "ws://127.0.0.1:" + std::to_string(at) + "/?token=" + orvex_testing::kLaunchToken + "&channel=audio";
  EXPECT_EQ(text_of(*result_of(commands.ask("voice.audioEndpoint"))),
            R"({"url":")" + url + R"(","speaker":"","worklet":false,"echoCancellation":true,"noiseSuppression":true,)"
            R"("autoGainControl":true})");
  orvex_testing::WsClient page;
  ASSERT_FALSE(page.open(at, url.substr(url.find("/?"))));
  EXPECT_TRUE(orvex_testing::eventually([&] {
    (void)page.send_binary(tone_frame());
    return level_of(commands) > 0.05;
  })) << "the page is heard on the address it was given";
  EXPECT_EQ(*result_of(commands.ask("voice.end"))->find("asked"), Value("end"));
  EXPECT_EQ(text_of(*result_of(commands.ask("voice.audioEndpoint"))), R"({"url":null})");
  page.close();
  commands.close();
  EXPECT_TRUE(launch.stop());
}

}  // namespace
