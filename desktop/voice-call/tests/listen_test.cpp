// The call's turns on a test host with real settings: espeak-ng speech fed through the bridge as
// the page feeds it, one 1024-sample frame per round of the listening loop on a manual clock; the
// cloud transcription and speech at a scripted server in the service's wire format; a scripted
// chat. A turn goes to the chat and back to listening, an empty one is not sent, talking over a
// reply interrupts it (unless asleep or muted), a muted call takes no turns, failures are told in
// the chat and aloud, a reply that does not come in 90 s is given up, turns that hang are taken
// back and four in a row end the call, and the live transcript is claimed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/speech/keys.h"
#include "desktop/speech/live_stt.h"
#include "desktop/speech/providers.h"
#include "desktop/speech/speech_health.h"
#include "desktop/speech/wake_word.h"
#include "desktop/telemetry/latency.h"
#include "desktop/voice-call/call.h"
#include "desktop/voice-call/playback.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/process_engine.h"
#include "libs/testing/scripted_mic.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/spoken.h"
#include "libs/testing/watched_clock.h"

namespace {

using orvex_json::Value;
using orvex_testing::eventually;
using orvex_voice_call::Calls;
using ApiError = orvex_wm_types::error::ApiError;

std::string text_of(const Value& value) { return orvex_json::to_string(value); }

// "what time is it" spoken by espeak-ng, at 48 kHz; made once.
const std::vector<float>& spoken() {
  static const std::vector<float> samples = orvex_testing::spoken_at_48k("what time is it");
  return samples;
}

// A manual clock whose alarms never fire: what a turn task sees when its reply time-out cannot
// come, so that only the watchdog can take the turn back.
class AlarmlessClock final : public orvex_clock::Clock {
 public:
  orvex_clock::WallTime now() const override { return inner_.now(); }
  orvex_clock::SteadyTime steady_now() const override { return inner_.steady_now(); }
  bool call_at(orvex_clock::SteadyTime, std::function<void()>) const override { return true; }
  void advance(std::chrono::nanoseconds by) { inner_.advance(by); }

 private:
  orvex_clock::ManualClock inner_;
};

// The chat: what it was sent and told, a scripted answer to each spoken turn, or no answer at all
// (a wait on the call's clock that only a race's end frees).
class ScriptedChat final : public orvex_voice_call::CallChat {
 public:
  explicit ScriptedChat(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}
  void say(std::string text) override {
    std::lock_guard lock(mu_);
    said_.push_back(std::move(text));
  }
  std::uint64_t epoch() override { return stops_.load(); }
  bool is_stopped(std::uint64_t epoch) override { return stops_.load() > epoch; }
  void stop() override { stops_.fetch_add(1); }
  bool turn_running() override { return false; }
  orvex_engine::Task<std::expected<void, ApiError>> send_spoken(
      std::string text, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) override {
    std::optional<ApiError> failure;
    bool hang = false;
    {
      std::lock_guard lock(mu_);
      sent_.push_back(std::move(text));
      timelines_.push_back(std::move(timeline));
      failure = fail_with_;
      hang = hang_;
    }
    if (hang) {
      std::shared_ptr<const orvex_clock::Clock> clock = clock_;
      co_await orvex_engine::sleep_until(*clock, clock->steady_now() + std::chrono::hours(24));
    }
    if (failure) co_return std::unexpected(*failure);
    co_return std::expected<void, ApiError>{};
  }

  void fail_with(std::optional<ApiError> error) {
    std::lock_guard lock(mu_);
    fail_with_ = std::move(error);
  }
  void hang() {
    std::lock_guard lock(mu_);
    hang_ = true;
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::vector<std::string> said() {
    std::lock_guard lock(mu_);
    return said_;
  }
  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline(std::size_t i) {
    std::lock_guard lock(mu_);
    return i < timelines_.size() ? timelines_[i] : nullptr;
  }
  std::uint64_t stops() const { return stops_.load(); }

 private:
  std::shared_ptr<const orvex_clock::Clock> clock_;
  std::mutex mu_;
  std::vector<std::string> sent_;
  std::vector<std::string> said_;
  std::vector<std::shared_ptr<orvex_telemetry::latency::Timeline>> timelines_;
  std::optional<ApiError> fail_with_;
  bool hang_ = false;
  std::atomic<std::uint64_t> stops_{0};
};

// A transcriber named "local" whose text is scripted, for the live transcript's claims.
class LocalNamedStt final : public orvex_speech::providers::Stt {
 public:
  orvex_engine::Task<orvex_speech::providers::Result<std::string>> transcribe(
      orvex_host::host::Host&, orvex_wm_types::args::voice::Audio) override {
    calls.fetch_add(1);
    co_return std::string("the whole turn");
  }
  std::string_view label() const override { return "local"; }
  std::atomic<int> calls{0};
};

template <class Clock>
class ListenTestOn : public ::testing::Test {
 protected:
  ListenTestOn() {
    orvex_testing::process_engine();
    ::setenv("VAVOVEZ_ER_CREDENTIALS", (dir.path() / "credentials.json").c_str(), 1);
    ::setenv("ORVEX_SPEECH_BASE_URL", server.url("/v1").c_str(), 1);
    ::setenv("OPENAI_API_KEY", "sk-test-environment-key-123", 1);
    ::unsetenv("OPENAI_REALTIME_API_KEY");
    ::unsetenv("ORVEX_STT_SIDECAR");
    ::unsetenv("ORVEX_VOICE_CAPTURE");
    server.always("POST", "/v1/audio/speech", {.steps = {orvex_testing::Step::write(std::string(4'800, '\x10'))}});
    host->set_settings(settings.get());
    host->put_state(calls);
    host->put_state(latency);
    host->put_state(env);
    orvex_speech::wake_word::end();
    orvex_voice_call::call::round_hook = [this] { feed_round(); };
    orvex_testing::captured_log().take();
  }
  ~ListenTestOn() override {
    calls->take().reset();
    orvex_voice_call::call::round_hook = nullptr;
    orvex_speech::wake_word::end();
  }

  void start() {
    ASSERT_TRUE(calls->start(*host).has_value());
    std::lock_guard lock(calls->current_mu());
    log = calls->current()->parts().log;
  }
  // Queues samples for the page to send, one frame per round.
  void feed(const std::vector<float>& samples) { mic.feed(samples); }
  void feed_silence(double seconds) { feed(std::vector<float>(static_cast<std::size_t>(seconds * 48'000), 0.0F)); }
  // A turn: the words, then a second of silence.
  void say_turn() {
    ASSERT_FALSE(spoken().empty()) << "espeak-ng and sox make the speech";
    feed_silence(0.3);
    feed(spoken());
    feed_silence(1.2);
  }
  bool fed() {
    return eventually([&] { return mic.empty(); });
  }
  void feed_round() {
    if (live_pass) passes.wait([&] { return passes_entered == passes_left; });
    mic.round([&](std::span<const std::uint8_t> bytes) { calls->bridge()->feed_mic(bytes); }, *clock);
  }

  // A reply playing on the call: a long quiet tone, already heard at the speaker.
  void reply_playing() {
    std::vector<float> tone(48'000 * 20);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = 0.02F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(i) / 48'000.0));
    }
    ASSERT_TRUE(calls->with_call([&](orvex_voice_call::playback::LiveCall& call) { call.say(tone); }));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(calls->current_mu());
      return calls->current()->transport().played_level() > 0.0F;
    }));
  }

  Value snapshot() const { return log->snapshot(orvex_speech::health::now_ms(*clock)); }
  std::uint64_t count(std::string_view name) const {
    const Value seen_now = snapshot();
    const Value* counts = seen_now.find("counts");
    const Value* n = counts != nullptr ? counts->find(name) : nullptr;
    return n != nullptr ? n->to_u64().value_or(0) : 0;
  }
  // The activities announced, in order.
  std::vector<std::string> doings() const {
    std::vector<std::string> out;
    const Value seen_now = snapshot();
    for (const Value& event : seen_now.find("events")->as_array()) {
      if (event.find("event")->as_string() == "state") out.push_back(event.find("detail")->find("to")->as_string());
    }
    return out;
  }
  bool doing(std::string_view what) {
    return eventually([&] { return calls->display().doing == what; });
  }
  std::size_t events_named(std::string_view name) {
    for (auto got = events.try_recv(); got; got = events.try_recv()) seen.push_back(std::string(got->name()));
    return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), name));
  }
  std::vector<std::string> lines_of(std::string_view target) {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == target) out.push_back(line.text);
    }
    return out;
  }
  // A count of the process's live transcription record in speech health.
  static std::uint64_t live_marks(std::string_view name) {
    const Value summary = orvex_speech::speech_health::global().summary();
    const Value* n = summary.find("liveTranscript")->find(name);
    return n != nullptr ? n->to_u64().value_or(0) : 0;
  }
  // The texts the speech service was asked to say.
  std::vector<std::string> spoken_texts() const {
    std::vector<std::string> out;
    for (const auto& request : server.requests()) {
      if (request.path() != "/v1/audio/speech") continue;
      auto body = request.json();
      if (body && body->find("input") != nullptr) out.push_back(body->find("input")->as_string());
    }
    return out;
  }

  orvex_testing::SavedEnv saved{"VAVOVEZ_ER_CREDENTIALS", "ORVEX_SPEECH_BASE_URL", "OPENAI_API_KEY",
                                "OPENAI_REALTIME_API_KEY", "ORVEX_STT_SIDECAR", "ORVEX_VOICE_CAPTURE", "ORVEX_LIVE_STT"};
  orvex_testing::TempDir dir{"orvex-listen"};
  orvex_testing::ScriptedServer server;
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings =
      orvex_settings::settings::SettingsStore::empty(dir.path() / "settings.json");
  std::shared_ptr<Clock> clock = std::make_shared<Clock>();
  std::shared_ptr<ScriptedChat> chat = std::make_shared<ScriptedChat>(clock);
  std::shared_ptr<LocalNamedStt> local_stt = std::make_shared<LocalNamedStt>();
  std::function<std::expected<std::string, std::string>(std::span<const float>)> live_pass;
  orvex_testing::Signal passes;
  std::uint64_t passes_entered = 0;  // under `passes`
  std::uint64_t passes_left = 0;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>(
      chat, std::make_shared<orvex_voice_call::audio_bridge::AudioBridge>(),
      std::make_shared<orvex_speech::health::VoiceHealth>(),
      orvex_voice_call::call::Listening{
          .clock = clock,
          .transcriber = [this](bool) -> std::shared_ptr<orvex_speech::providers::Stt> {
            if (live_pass) return local_stt;
            return nullptr;
          },
          .live = [this](std::string_view label) -> std::shared_ptr<orvex_speech::live_stt::LiveStt> {
            if (!live_pass || label != "local") return nullptr;
            // Each pass is counted, so that the page waits for the pass in progress as a page
            // sending in real time would (a pass takes less than a frame).
            auto pass = [this](std::span<const float> samples) {
              passes.change([&] { ++passes_entered; });
              auto text = live_pass(samples);
              passes.change([&] { ++passes_left; });
              return text;
            };
            return orvex_speech::live_stt::LiveStt::start(pass, 48'000.0F, *clock);
          }});
  orvex_voice_call::playback::Env env{
      .calls = calls,
      .voices = {.local = {}, .cloud = orvex_voice_call::playback::Voices::installed().cloud},  // the cloud's alone
      .clock = clock};
  orvex_telemetry::latency::Log latency;
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  orvex_host::events::EventBus::Receiver events = host->bus().subscribe();
  std::vector<std::string> seen;
  std::shared_ptr<orvex_speech::health::SessionLog> log;
  orvex_testing::ScriptedMic mic;
};

using ListenTest = ListenTestOn<orvex_clock::ManualClock>;
using StuckListenTest = ListenTestOn<AlarmlessClock>;

void transcribes(orvex_testing::ScriptedServer& server, std::string_view text) {
  server.always("POST", "/v1/audio/transcriptions",
                orvex_testing::json_reply(200, R"({"text":")" + std::string(text) + R"("})"));
}

TEST_F(ListenTest, ASpokenTurnGoesToTheChatAndTheCallListensAgain) {
  transcribes(server, "What time is it?");
  start();
  say_turn();
  ASSERT_TRUE(fed());
  ASSERT_TRUE(eventually([&] { return chat->sent().size() == 1; }));
  EXPECT_EQ(chat->sent()[0], "What time is it?");
  ASSERT_TRUE(doing("listening"));
  EXPECT_EQ(doings(), (std::vector<std::string>{"hearing", "transcribing", "thinking", "listening"}));
  EXPECT_GE(events_named("chat.changed"), 4U);

  const auto timeline = chat->timeline(0);
  ASSERT_NE(timeline, nullptr);
  for (const char* mark : {"speech.end", "turn.end", "stt.start", "stt.done", "transcript.delivered"}) {
    EXPECT_TRUE(timeline->has(mark)) << mark;
  }
  EXPECT_LE(*timeline->at("turn.end"), *timeline->at("stt.start"));
  EXPECT_LE(*timeline->at("stt.done"), *timeline->at("transcript.delivered"));
  const Value facts = *timeline->to_json().find("facts");
  EXPECT_EQ(text_of(*facts.find("silenceWaitMs")), "600");
  EXPECT_EQ(text_of(*facts.find("stt")), R"("hosted")");
  EXPECT_EQ(text_of(*facts.find("transcriptChars")), "16");
  EXPECT_GT(facts.find("turnSamples")->to_u64().value_or(0), spoken().size() / 2);
  EXPECT_EQ(count("turnsStarted"), 1U);

  // The turn went to the service as 16 kHz PCM in a WAV file.
  const auto requests = server.requests();
  const auto sent = std::find_if(requests.begin(), requests.end(),
                                 [](const auto& r) { return r.path() == "/v1/audio/transcriptions"; });
  ASSERT_NE(sent, requests.end());
  EXPECT_NE(sent->body.find("RIFF"), std::string::npos);
}

TEST_F(ListenTest, ATranscriptOfWhiteSpaceIsNotSent) {
  transcribes(server, "  \\n ");
  start();
  say_turn();
  ASSERT_TRUE(fed());
  ASSERT_TRUE(eventually([&] { return count("turnsEmpty") == 1; })) << text_of(snapshot());
  ASSERT_TRUE(doing("listening"));
  EXPECT_TRUE(chat->sent().empty());
  const orvex_json::Array kept = latency.recent(1);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_EQ(text_of(*kept[0].find("facts")->find("emptyTranscript")), "true");
}

TEST_F(ListenTest, AMutedCallTakesNoTurnsButStillHears) {
  transcribes(server, "What time is it?");
  start();
  {
    std::lock_guard lock(calls->current_mu());
    calls->current()->mute(true);
  }
  say_turn();
  ASSERT_TRUE(fed());
  EXPECT_GT(count("micBlocks"), spoken().size() / 1024);
  EXPECT_EQ(count("turnsStarted"), 0U);
  EXPECT_TRUE(doings().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ListenTest, FailuresAreToldInTheChatAndAloud) {
  struct Case {
    ApiError error;
    std::string chat_line;
    std::string spoken_start;
  };
  const Case cases[] = {
      {{"internal", "401 UnAuthorized"},
       "⚠️ Your model sign-in has expired, so I couldn’t get a reply. Sign in again in Settings ▸ Model, then start "
       "the call over. (401 UnAuthorized)",
       "Your model sign"},
      {{"internal", "the provider's timeout"}, "⚠️ I couldn’t get a reply — the provider's timeout",
       "Sorry, I couldn"},
      {{"internal", "refused sk-proj-abcdefghijklmnopqrstuvwxyz0123"},
       "⚠️ I couldn’t get a reply — refused " + orvex_speech::keys::redact("sk-proj-abcdefghijklmnopqrstuvwxyz0123"),
       "Sorry, I couldn"},
  };
  transcribes(server, "What time is it?");
  start();
  std::size_t turn = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.message);
    chat->fail_with(c.error);
    say_turn();
    ASSERT_TRUE(fed());
    ++turn;
    ASSERT_TRUE(eventually([&] { return chat->said().size() == turn; }));
    EXPECT_EQ(chat->said().back(), c.chat_line);
    ASSERT_TRUE(eventually([&] {
      const auto texts = spoken_texts();
      return texts.size() == turn && texts.back().starts_with(c.spoken_start);
    })) << (spoken_texts().empty() ? "" : spoken_texts().back());
    EXPECT_EQ(count("turnsFailed"), turn);
    ASSERT_TRUE(doing("listening"));
  }
  EXPECT_EQ(chat->said().back().find("abcdefghijklmnop"), std::string::npos) << "a key is never shown";
  const std::vector<std::string> warned = lines_of("orvex_voice_call::call");
  EXPECT_NE(std::find(warned.begin(), warned.end(), "voice: model failed — the provider's timeout"), warned.end());
}

TEST_F(ListenTest, AReplyThatDoesNotComeIn90SecondsIsGivenUp) {
  transcribes(server, "What time is it?");
  chat->hang();
  start();
  say_turn();
  ASSERT_TRUE(fed());
  ASSERT_TRUE(eventually([&] { return chat->sent().size() == 1; }));
  const std::string timed_out = "⚠️ I couldn’t get a reply — the reply did not arrive within 90s";
  auto told = [&] {
    const auto said = chat->said();
    return std::find(said.begin(), said.end(), timed_out) != said.end();
  };
  // The reply's time limit is among the alarms set, and none of them comes due a second before it.
  // The hanging chat sets its own (a day's wait) just after it records the send: both are waited
  // for, so that the count is not read between the two.
  ASSERT_TRUE(eventually([&] { return clock->alarms() >= 2; })) << clock->alarms();
  const std::size_t set = clock->alarms();
  clock->advance(std::chrono::seconds(89));
  EXPECT_EQ(clock->alarms(), set);
  EXPECT_FALSE(told());
  clock->advance(std::chrono::seconds(1));
  ASSERT_TRUE(eventually(told));
  ASSERT_TRUE(eventually([&] { return count("turnsFailed") == 1; }));
  const std::string text = text_of(snapshot());
  EXPECT_NE(text.find(R"("stage":"model","event":"turn failed","detail":{"category":"timeout"})"), std::string::npos)
      << text;
  EXPECT_NE(chat->timeline(0)->to_json().find("facts")->find("error"), nullptr);
}

TEST_F(StuckListenTest, HangingTurnsAreTakenBackAndTheFourthInARowEndsTheCall) {
  transcribes(server, "What time is it?");
  chat->hang();
  start();
  for (std::uint64_t turn = 1; turn <= 4; ++turn) {
    SCOPED_TRACE(turn);
    say_turn();
    ASSERT_TRUE(fed());
    ASSERT_TRUE(eventually([&] { return chat->sent().size() == turn; }));
    const std::uint64_t stops = chat->stops();
    clock->advance(std::chrono::seconds(151));
    if (turn < 4) {  // the fourth gives the call up instead
      ASSERT_TRUE(eventually([&] { return chat->stops() > stops; }));
      ASSERT_TRUE(eventually([&] { return count("turnsAbandoned") == turn; }));
      ASSERT_TRUE(doing("listening"));
    }
  }
  ASSERT_TRUE(eventually([&] { return !calls->up(); }));
  EXPECT_EQ(snapshot().find("endedBecause")->as_string(), orvex_speech::health::EndReason::turns_stuck(4).sentence());
}

TEST_F(ListenTest, TalkingOverAReplyInterruptsItUnlessAsleepOrMuted) {
  transcribes(server, "What time is it?");
  struct Case {
    const char* what;
    bool asleep, muted, interrupts;
  };
  const Case cases[] = {{"awake", false, false, true}, {"muted", false, true, false}, {"asleep", true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asleep) {
      orvex_settings::voice::WakeSettings wake;
      wake.start_asleep = true;
      ASSERT_TRUE(settings->update([&](orvex_settings::settings::Settings& s) { s.voice.wake = wake; }).has_value());
    }
    start();
    calls->set_muted(c.muted);
    ASSERT_EQ(orvex_speech::wake_word::is_asleep(), c.asleep);
    const std::uint64_t chat_stops = chat->stops();
    const std::size_t stops = events_named("voice.stop");
    reply_playing();
    feed(spoken());
    ASSERT_TRUE(fed());
    ASSERT_TRUE(eventually([&] { return !doings().empty() && doings()[0] == "hearing"; })) << text_of(snapshot());
    EXPECT_EQ(count("interruptions"), c.interrupts ? 1U : 0U);
    EXPECT_EQ(chat->stops() - chat_stops, c.interrupts ? 1U : 0U);
    EXPECT_EQ(events_named("voice.stop") - stops, c.interrupts ? 1U : 0U);
    std::lock_guard lock(calls->current_mu());
    auto& call = *calls->current();
    if (c.interrupts) {
      std::lock_guard queue(*call.parts().play_mu);
      EXPECT_TRUE(call.parts().play_queue->empty());
      EXPECT_FALSE(call.parts().speaking->load());
    } else {
      EXPECT_TRUE(call.parts().speaking->load());
    }
  }
}

TEST_F(ListenTest, APossibleBargeInHoldsTheReplyAndResumesItWhenItDoesNotHold) {
  start();
  reply_playing();
  std::vector<float> buzz(4 * 1024);  // four frames of a voiced buzz: heard, but not long enough
  for (std::size_t i = 0; i < buzz.size(); ++i) {
    const double t = static_cast<double>(i) / 48'000.0;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2.0 * std::numbers::pi * 150.0 * h * t) / h;
    buzz[i] = static_cast<float>(0.3 * v);
  }
  orvex_testing::captured_log().take();
  feed(buzz);
  feed_silence(0.5);
  ASSERT_TRUE(fed());
  const std::vector<std::string> lines = lines_of("orvex_voice_call::call");
  auto line = [&](std::string_view start) {
    return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
  };
  ASSERT_NE(line("voice: holding the reply on a possible barge-in (mic loud="), lines.end());
  ASSERT_NE(line("voice: resuming the reply — the interruption did not hold"), lines.end());
  EXPECT_LT(line("voice: holding the reply"), line("voice: resuming the reply"));
  EXPECT_EQ(count("interruptions"), 0U);
  EXPECT_EQ(chat->stops(), 0U);
  std::lock_guard lock(calls->current_mu());
  EXPECT_TRUE(calls->current()->parts().speaking->load());
}

TEST_F(ListenTest, TheLiveTranscriptIsClaimedOrMissed) {
  transcribes(server, "unused");
  struct Case {
    bool pass_works;
    std::string sent;
    std::string live_fact;
  };
  const Case cases[] = {{true, "what time is it", "hit"}, {false, "the whole turn", "miss"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.live_fact);
    live_pass = [works = c.pass_works](std::span<const float>) -> std::expected<std::string, std::string> {
      if (!works) return std::unexpected(std::string("the listening program is not running"));
      return std::string("what time is it");
    };
    const std::uint64_t turns_marked = live_marks("turns");
    const std::uint64_t missed_marked = live_marks("missedEntirely");
    const std::size_t before = chat->sent().size();
    start();
    // The words and the pause that ends the turn, frame by frame once the words are over, as a
    // page sends them in real time: each frame comes after the live pass in progress is done.
    feed_silence(0.3);
    feed(spoken());
    ASSERT_TRUE(fed());
    for (int frame = 0; frame < 60; ++frame) {
      feed(std::vector<float>(1024, 0.0F));
      ASSERT_TRUE(fed());
      ASSERT_TRUE(passes.wait([&] { return passes_entered == passes_left; }));
    }
    ASSERT_TRUE(fed());
    ASSERT_TRUE(eventually([&] { return chat->sent().size() == before + 1; }));
    EXPECT_EQ(chat->sent().back(), c.sent);
    const Value facts = *chat->timeline(before)->to_json().find("facts");
    EXPECT_EQ(text_of(*facts.find("stt")), R"("local")");
    const std::string live = facts.find("sttLive")->as_string();
    if (c.pass_works) {
      EXPECT_TRUE(live == "hit" || live == "waited") << live;
      EXPECT_NE(facts.find("sttLivePassMs"), nullptr);
    } else {
      EXPECT_EQ(live, "miss");
      EXPECT_EQ(facts.find("sttLiveShare")->to_f64(), 0.0);
    }
    EXPECT_EQ(live_marks("turns"), turns_marked + 1) << "speech health marks the turn";
    EXPECT_EQ(live_marks("missedEntirely"), missed_marked + (c.pass_works ? 0 : 1));
    calls->take().reset();
  }
  EXPECT_EQ(local_stt->calls.load(), 1);
}

TEST_F(ListenTest, TheFailureNoticeKnowsSignInWordsInAnyCase) {
  for (const char* message : {"please LOG IN again", "Sign In needed", "bad token", "Authentication failed"}) {
    EXPECT_TRUE(orvex_voice_call::call::failure_notice({"internal", message}).first.starts_with("⚠️ Your model sign-in"))
        << message;
  }
  const auto [chat_line, spoken_line] = orvex_voice_call::call::failure_notice({"timeout", "Timed out"});
  EXPECT_EQ(chat_line, "⚠️ I couldn’t get a reply — Timed out");
  EXPECT_EQ(spoken_line, "Sorry, I couldn’t get a reply. There’s a note in the chat with the reason.");
}

TEST(LiveTranscriber, OnlyForTheLocalLabelAndNotSwitchedOff) {
  orvex_testing::SavedEnv saved{"ORVEX_LIVE_STT"};
  ::setenv("ORVEX_LIVE_STT", " 0 ", 1);
  EXPECT_EQ(orvex_voice_call::call::live_transcriber("local"), nullptr);
  ::setenv("ORVEX_LIVE_STT", "false", 1);
  EXPECT_NE(orvex_voice_call::call::live_transcriber("local"), nullptr);
  EXPECT_EQ(orvex_voice_call::call::live_transcriber("hosted"), nullptr);
}

}  // namespace
