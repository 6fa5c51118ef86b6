// A spoken conversation with the real program: the page's microphone carries espeak-ng's words
// over the audio channel in 20 ms messages, the call hears the turn, the scripted speech service
// transcribes it, the chat's model (a scripted endpoint) answers, and the answer comes back as
// speaker frames. Talking over the reply stops it; a microphone that stops sending is reported and
// recovers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/audio_client.h"
#include "libs/testing/eventually.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/spoken.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using Clock = std::chrono::steady_clock;

// The page: sends microphone frames every 20 ms (what is queued, else silence, unless it is told
// to stop sending) and keeps every speaker frame's arrival and loudness.
class Page {
 public:
  struct Heard {
    Clock::time_point at;
    float level;
  };

  explicit Page(std::uint16_t port) {
    opened_ = !client_.open(port, orvex_testing::audio_target(orvex_testing::kLaunchToken));
    if (!opened_) return;
    reader_ = std::thread([this] {
      for (;;) {
        auto frame = client_.read_binary();
        if (!frame) return;
        const float level = orvex_testing::frame_loudness(*frame);
        std::lock_guard lock(mu_);
        heard_.push_back({Clock::now(), level});
      }
    });
    sender_ = std::thread([this] {
      auto next = Clock::now();
      std::vector<float> frame(960);
      while (!done_.load()) {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);  // the page's own pace
        if (muted_.load()) continue;
        {
          std::lock_guard lock(mu_);
          for (float& s : frame) {
            if (queue_.empty()) {
              s = 0.0F;
            } else {
              s = queue_.front();
              queue_.pop_front();
            }
          }
        }
        (void)client_.send_binary(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size() * 4));
      }
    });
  }
  ~Page() {
    done_.store(true);
    if (sender_.joinable()) sender_.join();
    client_.shut_down();
    if (reader_.joinable()) reader_.join();
  }
  bool opened() const { return opened_; }
  void say(const std::vector<float>& samples) {
    std::lock_guard lock(mu_);
    queue_.insert(queue_.end(), samples.begin(), samples.end());
  }
  bool said() {
    return orvex_testing::eventually([&] {
      std::lock_guard lock(mu_);
      return queue_.empty();
    });
  }
  void stop_sending(bool stop) { muted_.store(stop); }
  // The first speaker frame louder than `level` after `from`.
  std::optional<Clock::time_point> loud_after(Clock::time_point from, float level = 0.01F) {
    std::lock_guard lock(mu_);
    for (const Heard& h : heard_) {
      if (h.at > from && h.level > level) return h.at;
    }
    return std::nullopt;
  }
  std::vector<Heard> heard() {
    std::lock_guard lock(mu_);
    return heard_;
  }

 private:
  orvex_testing::WsClient client_;
  bool opened_ = false;
  std::mutex mu_;
  std::deque<float> queue_;
  std::vector<Heard> heard_;
  std::atomic<bool> done_{false};
  std::atomic<bool> muted_{false};
  std::thread reader_;
  std::thread sender_;
};

// The command channel, whose events are kept with their arrival.
class Commands {
 public:
  explicit Commands(std::uint16_t port) {
    opened_ = !client_.open(port, "/?token=" + std::string(orvex_testing::kLaunchToken));
    if (!opened_) return;
    reader_ = std::thread([this] {
      for (;;) {
        auto text = client_.read();
        if (!text) return;
        auto value = orvex_json::read(*text);
        if (!value) continue;
        std::lock_guard lock(mu_);
        if (value->find("id") != nullptr) {
          answers_.push_back(std::move(*value));
        } else {
          events_.push_back({Clock::now(), *text});
        }
        cv_.notify_all();
      }
    });
  }
  ~Commands() {
    client_.shut_down();
    if (reader_.joinable()) reader_.join();
  }
  bool opened() const { return opened_; }
  // The result of the command, or its error.
  Value ask(const std::string& cmd, const std::string& args = "{}") {
    const std::string id = std::to_string(++next_);
    client_.send(R"({"id":")" + id + R"(","cmd":")" + cmd + R"(","args":)" + args + "}");
    std::unique_lock lock(mu_);
    Value found(nullptr);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] {
      for (const Value& a : answers_) {
        if (*a.find("id") == Value(id)) {
          const Value* result = a.find("result");
          found = result != nullptr ? *result : *a.find("error");
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // When the first event whose text holds `needle` came after `from`.
  std::optional<Clock::time_point> event_after(Clock::time_point from, std::string_view needle) {
    std::lock_guard lock(mu_);
    for (const auto& [at, text] : events_) {
      if (at > from && text.find(needle) != std::string::npos) return at;
    }
    return std::nullopt;
  }

 private:
  orvex_testing::WsClient client_;
  bool opened_ = false;
  int next_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Value> answers_;
  std::vector<std::pair<Clock::time_point, std::string>> events_;
  std::thread reader_;
};

std::uint64_t counted(Commands& commands, std::string_view name) {
  const std::string health = orvex_json::to_string(commands.ask("voice.health"));
  const std::string key = "\"" + std::string(name) + "\":";
  const auto at = health.find(key);
  return at == std::string::npos ? 0 : std::stoull(health.substr(at + key.size()));
}

// The program over a temporary home with a model and the speech service at a scripted server,
// on the isolated test route (its client chooses the model as the person would), a call up and
// the page's audio channel open.
class VoiceConversationProgram : public ::testing::Test {
 protected:
  // `settings`: the settings file the program starts with, if any.
  void start(std::optional<std::string> settings = std::nullopt) {
    ASSERT_FALSE(words.empty()) << "espeak-ng and sox make the speech";
    // A quiet reply: the person talking over it is louder than any echo the reply could make.
    service.always("POST", "/v1/audio/speech",
                   {.steps = {orvex_testing::Step::write(orvex_testing::tone_pcm16(300, 6, 24'000, 2'000))}});
    service.always("GET", "/v1/models", orvex_testing::models_reply({"local-model"}));
    service.always("POST", "/v1/chat/completions",
                   orvex_testing::chat_completions_reply("<say>It is noon.</say><stop/>"));
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / ".orvex-desktop");
    std::ofstream(home / ".orvex-desktop" / "isolated-test-profile") << "";
    if (settings) std::ofstream(home / ".orvex-desktop" / "settings.json") << *settings;
    launch.emplace(ORVEX_DESKTOP_BINARY, home,
                   orvex_testing::LaunchOptions{
                       .env = {{"ORVEX_ISOLATED_TEST_ROUTE", "1"},
                               {"ORVEX_SPEECH_BASE_URL", service.url("/v1")},
                               {"OPENAI_API_KEY", "sk-voice-conversation-test-key"},
                               {"VAVOVEZ_ER_CREDENTIALS",
                                (home / ".orvex-desktop" / "provider-credentials.json").string()}}});
    ASSERT_TRUE(launch->port().has_value()) << launch->err();
    const auto port = static_cast<std::uint16_t>(*launch->port());
    commands.emplace(port);
    ASSERT_TRUE(commands->opened());
    ASSERT_NE(commands->ask("providers.select", R"({"providerId": "custom", "baseUrl": ")" + service.url("/v1") +
                                                    R"(", "modelId": "local-model", "demo": false})")
                  .find("providerId"),
              nullptr);
    commands->ask("providers.saveKey", R"({"key": "sk-model-key-0123456789"})");
    ASSERT_EQ(*commands->ask("voice.start", R"({"open": true})").find("opened"), Value(true));
    page.emplace(port);
    ASSERT_TRUE(page->opened());
  }
  void TearDown() override {
    page.reset();
    commands.reset();
    if (launch) EXPECT_TRUE(launch->stop());
  }

  orvex_testing::TempDir dir{"orvex-voice-conversation"};
  const std::vector<float> words = orvex_testing::spoken_at_48k("what time is it");
  orvex_testing::ScriptedServer service;
  std::optional<orvex_testing::Launch> launch;
  std::optional<Commands> commands;
  std::optional<Page> page;
};

TEST_F(VoiceConversationProgram, ASpokenTurnIsAnsweredAloudInterruptedAndTheMicrophoneComesBack) {
  service.always("POST", "/v1/audio/transcriptions", orvex_testing::json_reply(200, R"({"text":"What time is it?"})"));
  start();
  ASSERT_FALSE(HasFatalFailure());
  Commands& commands = *this->commands;
  Page& page = *this->page;

  // The turn, then silence: the answer is spoken back.
  const auto began = Clock::now();
  page.say(words);
  ASSERT_TRUE(page.said());
  ASSERT_TRUE(orvex_testing::eventually([&] { return page.loud_after(began).has_value(); }))
      << "no reply reached the speaker\n"
      << launch->err();
  const std::string history = orvex_json::to_string(commands.ask("chat.history"));
  EXPECT_NE(history.find("What time is it?"), std::string::npos) << history;
  EXPECT_NE(history.find("It is noon."), std::string::npos) << history;
  EXPECT_TRUE(orvex_testing::eventually([&] { return counted(commands, "turnsCompleted") >= 1; }));

  // Talking over the reply stops it: "voice.stop", and the speaker falls silent.
  const auto talking = Clock::now();
  page.say(words);
  ASSERT_TRUE(orvex_testing::eventually([&] { return commands.event_after(talking, "voice.stop").has_value(); }))
      << launch->err();
  const auto stopped = *commands.event_after(talking, "voice.stop");
  ASSERT_TRUE(page.said());
  const auto quiet_from = stopped + std::chrono::milliseconds(300 + 40);
  const auto quiet_until = stopped + std::chrono::milliseconds(600);
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const auto heard = page.heard();
    return !heard.empty() && heard.back().at > quiet_until;
  }));
  for (const Page::Heard& h : page.heard()) {
    if (h.at > quiet_from && h.at < quiet_until) EXPECT_LT(h.level, 0.01F) << "the reply went on after the stop";
  }
  EXPECT_GE(counted(commands, "interruptions"), 1U);

  // The microphone stops sending: reported as a transport fault; sending again recovers.
  const auto lost = Clock::now();
  page.stop_sending(true);
  const std::string transport_fault = R"("stage":"transport","recoverable":true)";
  ASSERT_TRUE(orvex_testing::eventually([&] { return commands.event_after(lost, transport_fault).has_value(); }));
  EXPECT_GE(*commands.event_after(lost, transport_fault) - lost, std::chrono::seconds(5));
  page.stop_sending(false);
  EXPECT_TRUE(orvex_testing::eventually([&] { return counted(commands, "recoveries") >= 1; }));

  EXPECT_EQ(*commands.ask("voice.end").find("asked"), Value("end"));
  this->page.reset();
  this->commands.reset();
  EXPECT_TRUE(launch->stop());
  const std::string log = launch->log();
  EXPECT_NE(log.find("voice: interrupted (mic loud="), std::string::npos) << log;
  launch.reset();
}

// A call that starts asleep: a turn without the assistant's name is kept back and logged with its
// words hashed; one that starts with the name is answered; the pill's sleep and wake go over the
// port.
TEST_F(VoiceConversationProgram, TheWakeWordDecidesWhichTurnsAreAnswered) {
  service.reply("POST", "/v1/audio/transcriptions", orvex_testing::json_reply(200, R"({"text":"What time is it?"})"));
  service.always("POST", "/v1/audio/transcriptions",
                 orvex_testing::json_reply(200, R"({"text":"Ruza, what time is it?"})"));
  start(R"({"voice": {"voice": "alloy", "wake": {"startAsleep": true}}})");
  ASSERT_FALSE(HasFatalFailure());

  page->say(words);
  ASSERT_TRUE(page->said());
  ASSERT_TRUE(orvex_testing::eventually([&] {
    return orvex_json::to_string(commands->ask("voice.wakeLog")).find("no_name") != std::string::npos;
  }));
  const std::string kept = orvex_json::to_string(commands->ask("voice.wakeLog"));
  EXPECT_EQ(kept.find("time"), std::string::npos) << "the words are hashed: " << kept;
  EXPECT_NE(kept.find("\"#"), std::string::npos) << kept;
  EXPECT_EQ(orvex_json::to_string(commands->ask("chat.history")).find("What time is it?"), std::string::npos);

  const auto began = Clock::now();
  page->say(words);
  ASSERT_TRUE(page->said());
  ASSERT_TRUE(orvex_testing::eventually([&] { return page->loud_after(began).has_value(); }))
      << "the named turn was not answered\n"
      << launch->err();
  EXPECT_NE(orvex_json::to_string(commands->ask("chat.history")).find("It is noon."), std::string::npos);

  EXPECT_EQ(orvex_json::to_string(commands->ask("voice.sleep")), R"({"wake":"asleep"})");
  EXPECT_EQ(orvex_json::to_string(commands->ask("voice.wake")), R"({"wake":""})");
}

}  // namespace
