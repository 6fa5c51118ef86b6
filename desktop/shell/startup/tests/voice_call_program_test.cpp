// A voice call on the real program: started natively over the command port, it hears a page's
// microphone frames on the audio channel (the level rises, the session log counts the blocks),
// follows the pill's reports and mute, and ends with its summary logged; a second native start
// in a row ends the first and the new call hears. Its replies to what it heard are spoken in the
// cloud and on the device and reach the page in order; the windowed program's pill page opens
// the channel it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/shell/startup/tests/fake_provider.h"
#include "desktop/shell/startup/tests/window_fixture.h"
#include "desktop/stt-sidecar/tests/speech_models.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/audio_client.h"
#include "libs/testing/eventually.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/onnx_models.h"
#include "libs/testing/scripted_server.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif
#ifndef ORVEX_STT_SIDECAR_BINARY
#error "ORVEX_STT_SIDECAR_BINARY must name the on-device speech program"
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

// The event-and-command channel: answers by id, and the events that came on the way kept in order.
class Commands {
 public:
  explicit Commands(std::uint16_t port) { opened_ = !client_.open(port, "/?token=" + std::string(orvex_testing::kLaunchToken)); }
  bool opened() const { return opened_; }
  // The command's answer, parsed; null when it could not be read.
  Value ask(const std::string& cmd, const std::string& args = "{}") { return answer(send(cmd, args)); }
  // Sends the command without waiting: the id its answer will carry.
  std::string send(const std::string& cmd, const std::string& args) {
    const std::string id = std::to_string(++next_);
    client_.send(R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}");
    return id;
  }
  // The answer of the command sent with `id`, parsed; null when it could not be read.
  Value answer(const std::string& id) {
    for (;;) {
      auto text = client_.read();
      if (!text) return Value(nullptr);
      auto parsed = orvex_json::read(*text);
      if (parsed && parsed->find("id") != nullptr && *parsed->find("id") == Value(id)) return *parsed;
      events_.push_back(std::move(*text));
    }
  }
  // Reads on until an event holding `fragment` has come (also one kept already); false when the
  // connection ended first.
  bool saw_event(std::string_view fragment) {
    for (std::size_t i = 0;; ++i) {
      while (i >= events_.size()) {
        auto text = client_.read();
        if (!text) return false;
        if (text->find(R"("event":)") != std::string::npos) events_.push_back(std::move(*text));
      }
      if (events_[i].find(fragment) != std::string::npos) return true;
    }
  }
  void close() { client_.close(); }

 private:
  orvex_testing::WsClient client_;
  bool opened_ = false;
  int next_ = 0;
  std::vector<std::string> events_;
};

const Value* result_of(const Value& answer) { return answer.find("result"); }

double level_of(Commands& commands) {
  const Value answer = commands.ask("voice.level");
  const Value* result = result_of(answer);
  const Value* level = result != nullptr ? result->find("level") : nullptr;
  return level != nullptr ? level->to_f64().value_or(-1.0) : -1.0;
}

// The loudness (RMS) of one speaker frame of little-endian floats.
double loudness_of(const std::string& frame) {
  std::vector<float> samples(frame.size() / sizeof(float));
  std::memcpy(samples.data(), frame.data(), samples.size() * sizeof(float));
  double sum = 0;
  for (const float s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// What the speech service streams for a line: 16-bit little-endian PCM at 24 kHz, half a second of
// a 300 Hz tone at `amplitude`.
std::string speech_pcm(double amplitude) {
  std::string bytes;
  for (int i = 0; i < 12'000; ++i) {
    const auto v = static_cast<std::int16_t>(32767.0 * amplitude * std::sin(2.0 * std::numbers::pi * 300.0 * i / 24'000.0));
    bytes.push_back(static_cast<char>(v & 0xff));
    bytes.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  return bytes;
}

// The reply's two lines: the first is spoken loud and the second quiet, so the order the page
// hears them in shows in the loudness of its frames.
constexpr std::string_view kLoudLine =
    "Apples are round and crisp, and they grow on trees in orchards all over the cool north.";
constexpr std::string_view kQuietLine =
    "Pears come next, sweeter and softer, and shaped a little like a bell held in the hand.";
constexpr double kSilent = 0.01;

// A page of the audio channel that hears the call's speaker and answers each of its frames with a
// frame of silence from its microphone, so the call goes on hearing it at the speaker's own pace.
class SpeakingPage {
 public:
  explicit SpeakingPage(std::uint16_t port) { opened_ = !page_.open(port, orvex_testing::audio_target(orvex_testing::kLaunchToken)); }
  bool opened() const { return opened_; }
  // The loudness of each speaker frame heard until `done` (asked after each) says so, at most
  // `limit` frames; stops early when the connection ends.
  template <class Done>
  std::vector<double> hear(Done done, std::size_t limit = 3'000) {
    std::vector<double> heard;
    while (heard.size() < limit) {
      auto frame = page_.read_binary();
      if (!frame) break;
      heard.push_back(loudness_of(*frame));
      (void)page_.send_binary(silence_);
      if (done(heard)) break;
    }
    return heard;
  }
  void close() { page_.close(); }

 private:
  orvex_testing::WsClient page_;
  bool opened_ = false;
  std::string silence_ = std::string(3'840, '\0');
};

// Whether the frames heard so far hold a reply that has ended: sound, then a second of silence.
bool reply_over(const std::vector<double>& heard) {
  const auto sound = std::find_if(heard.begin(), heard.end(), [](double l) { return l > kSilent; });
  if (sound == heard.end()) return false;
  const auto quiet_from = std::find_if(heard.rbegin(), heard.rend(), [](double l) { return l > kSilent; });
  return quiet_from - heard.rbegin() >= 50;
}

// Whether the log the program keeps now holds `text`.
bool logged(Commands& commands, std::string_view text) {
  return text_of(commands.ask("system.logs", R"({"limit": 5000})")).find(text) != std::string::npos;
}

// A call that speaks: the program in its own HOME with the chat's model and the cloud voice both
// at the scripted server and a voice key saved; the command channel, a call started natively, and
// a page on its audio channel.
class SpokenReply : public ::testing::Test {
 protected:
  // Starts all of it with these variables and the further settings `more` makes.
  template <class More>
  void start_call(std::vector<std::pair<std::string, std::string>> env, More more) {
    const std::filesystem::path credentials = home() / ".orvex-desktop" / "provider-credentials.json";
    orvex_testing::write_file(credentials, R"({"apiKeys": {"openai-realtime": "sk-proj-call-test-key"}})");
    const std::string unsaved = orvex_desktop::testing::use_fake_provider(home() / ".orvex-desktop", server_, more);
    ASSERT_TRUE(unsaved.empty()) << unsaved;
    server_.always("POST", "/v1/chat/completions",
                   orvex_testing::chat_completions_reply("<say>" + std::string(kLoudLine) + " " +
                                                         std::string(kQuietLine) + "</say><stop/>"));
    env.insert(env.end(), {{"ORVEX_SPEECH_BASE_URL", server_.url("/v1")},
                           {"VAVOVEZ_ER_CREDENTIALS", credentials.string()},
                           {"OPENAI_API_KEY", ""},
                           {"OPENAI_REALTIME_API_KEY", ""}});
    launch_.emplace(ORVEX_DESKTOP_BINARY, home(), orvex_testing::LaunchOptions{.env = std::move(env)});
    ASSERT_TRUE(launch_->port().has_value()) << launch_->err();
    const auto at = static_cast<std::uint16_t>(*launch_->port());
    commands_.emplace(at);
    ASSERT_TRUE(commands_->opened());
    ASSERT_NE(result_of(commands_->ask("voice.start", R"({"open": true})")), nullptr);
    page_.emplace(at);
    ASSERT_TRUE(page_->opened());
  }

  // Sends the words heard on the call and hears the reply until it has ended: the loudness of
  // every speaker frame heard meanwhile.
  std::vector<double> reply_to_hello() {
    const std::string id = commands_->send("voice.heard", R"({"text": "hello"})");
    std::vector<double> heard = page_->hear(reply_over);
    const Value turn = commands_->answer(id);
    EXPECT_NE(result_of(turn), nullptr) << text_of(turn);
    return heard;
  }

  // Hears the page on until the call has logged how its reply played: the line, empty when none
  // came.
  std::string reply_line() {
    std::string line;
    (void)page_->hear([&](const std::vector<double>& heard) {
      if (heard.size() % 10 != 0) return false;
      for (std::string_view said : {"voice: reply played clean", "voice: reply starved"}) {
        if (logged(*commands_, said)) line = said;
      }
      return !line.empty();
    });
    return line;
  }

  // Closes the page and the command channel and stops the program: how many speech requests the
  // server was sent.
  std::size_t finish() {
    page_->close();
    commands_->close();
    EXPECT_TRUE(launch_->stop());
    const auto requests = server_.requests();
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path() == "/v1/audio/speech"; }));
  }

  std::filesystem::path home() const { return dir_.path() / "home"; }

  orvex_testing::TempDir dir_{"orvex-voice-reply"};
  orvex_testing::ScriptedServer server_;
  std::optional<orvex_testing::Launch> launch_;
  std::optional<Commands> commands_;
  std::optional<SpeakingPage> page_;
};

// The call's reply to a turn heard on the call, spoken in the cloud: the pill's live report is
// published, the words heard go to the chat, whose model's reply comes back as two lines of speech
// that reach the page as sound in the order said; how the reply played is logged; the call is
// muted, then ends with its end published, its summary logged and its playback record archived.
TEST_F(SpokenReply, InTheCloudTheLinesReachThePageInOrder) {
  server_.answer("POST", "/v1/audio/speech", [](const orvex_testing::RecordedRequest& request) {
    const bool loud = request.body.find("Apples") != std::string::npos;
    return orvex_testing::Reply{.steps = {orvex_testing::Step::write(speech_pcm(loud ? 0.6 : 0.15))}};
  });
  start_call({}, [](orvex_settings::settings::Settings&) {});
  if (HasFatalFailure()) return;
  Commands& commands = *commands_;
  EXPECT_TRUE(result_of(commands.ask("voice.report", R"({"phase": "live", "doing": "listening"})"))->is_null());
  EXPECT_TRUE(commands.saw_event(R"("event":"voice.changed","phase":"live","muted":false)"));

  const std::vector<double> heard = reply_to_hello();
  // Loud frames first, then quiet ones: never a quiet frame before the last loud one.
  std::size_t loud = 0;
  std::size_t quiet = 0;
  std::size_t last_loud = 0;
  std::size_t first_quiet = heard.size();
  for (std::size_t i = 0; i < heard.size(); ++i) {
    if (heard[i] > 0.3) {
      ++loud;
      last_loud = i;
    } else if (heard[i] > 0.05 && heard[i] < 0.12) {
      ++quiet;
      first_quiet = std::min(first_quiet, i);
    }
  }
  EXPECT_GE(loud, 10u) << "the first line, half a second, is heard";
  EXPECT_GE(quiet, 10u) << "the second line is heard";
  EXPECT_LT(last_loud, first_quiet) << "the lines are heard in the order said";

  EXPECT_FALSE(reply_line().empty()) << "how the reply played is logged";
  EXPECT_EQ(*result_of(commands.ask("voice.mute", R"({"on": true})"))->find("asked"), Value("mute"));
  EXPECT_TRUE(commands.saw_event(R"("event":"voice.command","action":"mute")"));
  EXPECT_EQ(*result_of(commands.ask("voice.end"))->find("asked"), Value("end"));
  EXPECT_TRUE(commands.saw_event(R"("event":"voice.command","action":"end")"));
  EXPECT_TRUE(logged(commands, "voice: call 1 ended after "));
  const Value perf = commands.ask("system.perf");
  const Value* playback = result_of(perf) != nullptr ? result_of(perf)->find("voice.playback") : nullptr;
  ASSERT_NE(playback, nullptr) << text_of(perf);
  EXPECT_TRUE(playback->find("current")->is_null());
  ASSERT_EQ(playback->find("recent")->as_array().size(), 1u) << text_of(*playback);
  EXPECT_NE(text_of(*playback).find(R"("replies":1)"), std::string::npos) << text_of(*playback);
  EXPECT_EQ(finish(), 2u) << "one speech request per line";
}

// The same on the device: the reply's lines are spoken by the on-device program on its tiny
// speaking model, and the page hears sound.
TEST_F(SpokenReply, OnTheDeviceThePageHearsItAndNothingGoesToTheCloud) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  ASSERT_TRUE(orvex_stt_sidecar::testing::make_speaking_model(home() / ".orvex-desktop" / "models" / "kokoro"));
  start_call({{"ORVEX_STT_SIDECAR", ORVEX_STT_SIDECAR_BINARY}},
             [](orvex_settings::settings::Settings& s) { s.voice.local_tts = true; });
  if (HasFatalFailure()) return;
  const std::vector<double> heard = reply_to_hello();
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](double l) { return l > kSilent; })) << "the reply is heard";
  EXPECT_FALSE(reply_line().empty());
  EXPECT_EQ(*result_of(commands_->ask("voice.end"))->find("asked"), Value("end"));
  EXPECT_EQ(finish(), 0u) << "nothing is spoken in the cloud";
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
    const Value* error = refused.find("error");
    ASSERT_NE(error, nullptr) << text_of(refused);
    EXPECT_EQ(*error->find("code"), Value("consent_is_the_persons")) << text_of(refused);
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

// The windowed program's pill, on the test frontend's pill page: once a call is up the page asks
// for the call's audio address over its page bridge, opens the audio channel, streams a tone from
// a Float32Array, and the call hears it while the page counts the speaker frames it is sent. The
// page's media streams are on: it asks for the microphone too, and its outcome is reported.
class PillCallTest : public orvex_startup_testing::PortProgramTest {
 protected:
  PillCallTest() : PortProgramTest("orvex-pill-call") { mark_test_profile(); }

  // The value of a script (a function body) in the pill's page, or null.
  Value in_pill(const std::string& script) const {
    const Value answer = orvex_startup_testing::result_of(
        call("system.surfaceEval", R"({"label": "wm-pill", "script": )" + orvex_json::quoted(script) + "}"));
    const Value* value = answer.find("value");
    return value != nullptr ? *value : Value();
  }
  // The page's record of the call, parsed; null before the page has one.
  Value pill() const {
    const Value text = in_pill("return window.pill ? JSON.stringify(window.pill) : null");
    if (!text.is_string()) return Value();
    auto parsed = orvex_json::read(text.as_string());
    return parsed ? *parsed : Value();
  }
  double level() const {
    return orvex_startup_testing::number_at(ok("voice.level"), "level");
  }
};

TEST_F(PillCallTest, ThePillsPageStreamsToTheCallAndCountsItsSpeakerFrames) {
  ASSERT_TRUE(launch(true));
  ASSERT_TRUE(orvex_testing::eventually([&] { return in_pill("return typeof window.pillCall") == Value("function"); },
                                        orvex_startup_testing::kWindowDeadline))
      << "the pill's page did not load: " << launch_->err();
  ASSERT_EQ(*ok("voice.start", R"({"open": true})").find("opened"), Value(true));
  ASSERT_EQ(in_pill("return window.pillCall()"), Value(true));

  Value seen;
  EXPECT_TRUE(orvex_testing::eventually([&] { return level() > 0.05; }, kPageDeadline))
      << "the call hears the page: " << text_of(pill());
  EXPECT_TRUE(orvex_testing::eventually(
      [&] {
        seen = pill();
        return orvex_startup_testing::number_at(seen, "frames") >= 50;
      },
      kPageDeadline))
      << text_of(seen);
  const std::string expected_url = "ws://127.0.0.1:" + std::to_string(port_) + "/?token=" + orvex_testing::kLaunchToken + "&channel=audio";
  EXPECT_EQ(orvex_startup_testing::text_at(seen, "url"), expected_url);
  EXPECT_TRUE(orvex_startup_testing::flag_at(seen, "opened"));
  EXPECT_GT(orvex_startup_testing::number_at(seen, "sent"), 0);
  const std::string microphone = orvex_startup_testing::text_at(seen, "microphone");
  EXPECT_NE(microphone, "no getUserMedia") << "media streams are on in the pill's view";
  EXPECT_NE(microphone, "not asked");
  RecordProperty("pillMicrophone", microphone);

  EXPECT_EQ(*ok("voice.end").find("asked"), Value("end"));
  EXPECT_EQ(level(), 0.0);
}

}  // namespace
