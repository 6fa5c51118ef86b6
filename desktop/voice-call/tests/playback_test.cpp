// Call playback over a fake call and scripted voices on a clock the test moves: lines cut from a
// text, spoken strictly in ticket order, dropped after a stop, failed over and skipped past, and the
// re-prime and the dump file of what the call was handed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/host/secrets.h"
#include "desktop/settings/store.h"
#include "desktop/voice-call/playback.h"
#include "desktop/voice-call/playback_engine.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/watched_clock.h"

namespace orvex_voice_call::playback {
namespace {

using namespace std::chrono_literals;
using orvex_speech::providers::PcmStream;
using orvex_speech::providers::Tts;
using orvex_testing::captured_log;
using orvex_testing::eventually;
using orvex_wm_types::error::ApiError;

// 16-bit PCM of `n` samples at `value`.
std::string pcm(std::size_t n, std::int16_t value) {
  std::string bytes(n * 2, '\0');
  for (std::size_t i = 0; i < n; ++i) std::memcpy(bytes.data() + 2 * i, &value, 2);
  return bytes;
}

// A voice whose streams the test fills and ends, text by text.
class ScriptedTts final : public Tts {
 public:
  explicit ScriptedTts(bool one_at_a_time) : one_at_a_time_(one_at_a_time) {}

  std::uint32_t sample_rate() const override { return 24'000; }
  bool one_at_a_time() const override { return one_at_a_time_; }
  orvex_engine::Task<orvex_speech::cloud::Result<PcmStream>> synth_stream(std::string text) override {
    std::shared_ptr<PcmStream::Channel> channel;
    {
      std::lock_guard lock(mu_);
      asked_.push_back(text);
      if (failing_.contains(text)) co_return std::unexpected(ApiError("internal", failing_[text]));
      channel = std::make_shared<PcmStream::Channel>(64);
      streams_[text] = channel;
    }
    co_return PcmStream(channel);
  }
  orvex_engine::Task<orvex_speech::cloud::Result<std::string>> synth(std::string) override { co_return std::string(); }

  void fail(const std::string& text, const std::string& why) {
    std::lock_guard lock(mu_);
    failing_[text] = why;
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  bool was_asked(const std::string& text) {
    return eventually([&] {
      std::lock_guard lock(mu_);
      return streams_.contains(text) || (failing_.contains(text) && std::ranges::count(asked_, text) > 0);
    });
  }
  // Sends the chunk and, with `end`, ends the stream.
  void stream(const std::string& text, const std::string& chunk, bool end = true) {
    ASSERT_TRUE(was_asked(text)) << text;
    std::shared_ptr<PcmStream::Channel> channel;
    {
      std::lock_guard lock(mu_);
      channel = streams_[text];
    }
    if (!chunk.empty()) channel->send_blocking(orvex_speech::cloud::Result<std::string>(chunk));
    if (end) channel->close();
  }

 private:
  bool one_at_a_time_;
  std::mutex mu_;
  std::vector<std::string> asked_;
  std::map<std::string, std::shared_ptr<PcmStream::Channel>> streams_;
  std::map<std::string, std::string> failing_;
};

class FakeTransport final : public audio::AudioTransport {
 public:
  std::uint64_t play(std::span<const float> s) override { return s.size(); }
  std::uint64_t heard(std::span<float>) override { return 0; }
  float played_level() const override { return 0; }
  std::uint64_t queued() const override { return 0; }
  audio::PlayStats take_play_stats() override { return {}; }
  void drop_queued() override {}
  void prime() override {}
  void flush_prime() override {}
  void arm_reprime(std::uint64_t samples) override { armed.push_back(samples); }
  void pause() override {}
  void resume() override {}
  void hold_route(bool) override {}
  std::vector<std::uint64_t> armed;
};

// The registry's side: a call up or not, a chat that may be stopped, what the call was handed.
class FakeCalls final : public CallSide, public LiveCall {
 public:
  std::uint64_t epoch() override { return epoch_.load(); }
  bool is_stopped(std::uint64_t since) override { return stopped_at_.load() > since; }
  bool with_call(const std::function<void(LiveCall&)>& with) override {
    std::lock_guard lock(mu_);
    if (!up) return false;
    with(*this);
    return true;
  }
  void speech_failed(const ApiError& error) override {
    std::lock_guard lock(record_mu_);
    failures.push_back(error.message);
  }
  void queue_skipped(std::uint64_t from, std::uint64_t to, std::uint64_t stalled_ms) override {
    std::lock_guard lock(record_mu_);
    skips.push_back({from, to, stalled_ms});
  }
  void clip(bool, float) override { clips.fetch_add(1); }

  std::vector<float> cap_silence(std::vector<float> samples) override { return samples; }
  void say(std::vector<float> samples) override {
    std::lock_guard lock(record_mu_);
    said.push_back(std::move(samples));
  }
  float banked_ms() override { return banked; }
  audio::AudioTransport& transport() override { return transport_; }
  std::shared_ptr<std::atomic<std::int64_t>> lines_in_flight() override { return in_flight; }

  // The chat is stopped now: lines queued before this are dropped.
  void stop_chat() {
    stopped_at_.store(epoch_.load() + 1);
    epoch_.fetch_add(1);
  }
  // The first sample of each hand-over, scaled back to the 16-bit value the voice sent.
  std::vector<int> handed() {
    std::lock_guard lock(record_mu_);
    std::vector<int> out;
    for (const auto& s : said) {
      for (const float v : s) {
        const int value = static_cast<int>(std::lround(v * 32768.0F));
        if (value != 0 && (out.empty() || out.back() != value)) out.push_back(value);
      }
    }
    return out;
  }

  bool up = true;
  float banked = 0;
  FakeTransport transport_;
  std::shared_ptr<std::atomic<std::int64_t>> in_flight = std::make_shared<std::atomic<std::int64_t>>(0);
  std::atomic<int> clips{0};
  std::mutex record_mu_;
  std::vector<std::vector<float>> said;
  std::vector<std::string> failures;
  std::vector<std::array<std::uint64_t, 3>> skips;

 private:
  std::mutex mu_;
  std::atomic<std::uint64_t> epoch_{1};
  std::atomic<std::uint64_t> stopped_at_{0};
};

// A timeline's count of lines that ended so.
std::uint64_t ended(const orvex_telemetry::latency::Timeline& timeline, std::string_view how) {
  const orvex_json::Value json = timeline.to_json();
  const orvex_json::Value* speech = json.find("speech");
  const orvex_json::Value* count = speech != nullptr ? speech->find(how) : nullptr;
  return count != nullptr ? count->to_u64().value_or(0) : 0;
}

orvex_engine::Task<void> queue(std::shared_ptr<orvex_host::host::Host> host, Env env, std::string text,
                               std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) {
  say(host, env, text, std::move(timeline));
  co_return;
}

class PlaybackTest : public ::testing::Test {
 protected:
  PlaybackTest() {
    const auto file = dir.path() / "settings.json";
    orvex_testing::write_file(file, local_tts ? R"({"voice": {"localTts": true}})" : "{}");
    store = std::move(*orvex_settings::settings::SettingsStore::load(file, secrets));
    host->set_settings(store.get());
    env.calls = calls;
    env.clock = clock;
    env.voices.local = [this](const orvex_settings::voice::VoiceSettings&) -> std::shared_ptr<Tts> { return local; };
    env.voices.cloud = [this](const orvex_settings::voice::VoiceSettings&) -> std::shared_ptr<Tts> { return cloud; };
    captured_log().take();
  }

  void say_now(const std::string& text, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline = nullptr) {
    orvex_engine::block_on(engine, queue(host, env, text, std::move(timeline)));
  }
  // Waits until every line queued so far has passed its turn.
  bool settled() {
    return eventually([] { return now_speaking() == next_ticket(); });
  }
  std::vector<std::string> logged(orvex_log::Level level) {
    std::vector<std::string> out;
    for (const auto& line : captured_log().take()) {
      if (line.level == level && line.target.starts_with("orvex_voice_call::playback")) out.push_back(line.text);
    }
    return out;
  }
  // Moves the clock on by the wait interval until `done`, each time once someone waits on it.
  bool advance_until(const std::function<bool()>& done, int most = 40) {
    for (int i = 0; i < most && !done(); ++i) {
      if (!eventually([&] { return clock->pending() > 0 || done(); })) return false;
      if (done()) break;
      clock->advance(kWaitInterval);
    }
    return eventually(done);
  }

  bool local_tts = false;
  orvex_testing::TempDir dir{"orvex-playback"};
  orvex_host::secrets::Secrets secrets{dir.path() / "secrets.json", std::nullopt, nullptr};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store;
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  std::shared_ptr<FakeCalls> calls = std::make_shared<FakeCalls>();
  std::shared_ptr<orvex_testing::WatchedClock> clock = std::make_shared<orvex_testing::WatchedClock>();
  std::shared_ptr<ScriptedTts> local = std::make_shared<ScriptedTts>(true);
  std::shared_ptr<ScriptedTts> cloud = std::make_shared<ScriptedTts>(false);
  orvex_engine::Engine engine{2};
  Env env;
};

TEST(CutLines, CutsLongTextsAtSentenceEnds) {
  const std::string long_sentence(50, 'a');
  const std::string sentence_159 = std::string(158, 'b') + ".";
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::string first = "Yes. " + long_sentence + " and more words.";
  const std::string cut_160 = std::string(60, 'c') + ". " + std::string(60, 'd') + ". " + std::string(36, 'e');
  const Case cases[] = {
      {"   ", {}},
      {"  Hello there.  ", {"Hello there."}},
      {sentence_159, {sentence_159}},
      {cut_160, {std::string(60, 'c') + ".", std::string(60, 'd') + ".", std::string(36, 'e')}},
      // A short first sentence joins the next until 40 characters have gathered.
      {first + " " + std::string(120, 'f') + ".", {first, std::string(120, 'f') + "."}},
      // "3.5" and ".," are no sentence ends; neither is a text with none at all.
      {std::string(80, 'g') + " 3.5 and .,x " + std::string(80, 'h'), {std::string(80, 'g') + " 3.5 and .,x " + std::string(80, 'h')}},
      {std::string(200, 'i'), {std::string(200, 'i')}},
      // Any Unicode white space ends a sentence; characters are counted, not bytes.
      {std::string(60, 'j') + ".\u00a0" + std::string(100, 'k'), {std::string(60, 'j') + ".", std::string(100, 'k')}},
      {std::string(53, 'l') + "\u00e9\u00e9\u00e9" + std::string(100, 'm') + ". x", {std::string(53, 'l') + "\u00e9\u00e9\u00e9" + std::string(100, 'm') + ". x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_lines(c.text), c.lines) << c.text;
}

TEST_F(PlaybackTest, AnEmptyTextTakesNoTicket) {
  const std::uint64_t before = next_ticket();
  say_now(" \n\t ");
  EXPECT_EQ(next_ticket(), before);
}

TEST_F(PlaybackTest, LinesAreHandedOverInTheOrderTheyWereQueued) {
  auto timeline = orvex_telemetry::latency::Timeline::start(true);
  say_now("first line.", timeline);
  say_now("second line.");
  // The second's synthesis ends first; its audio waits for the first's turn.
  cloud->stream("second line.", pcm(2400, 2000));
  cloud->stream("first line.", pcm(2400, 1000));
  ASSERT_TRUE(settled());
  EXPECT_EQ(calls->handed(), (std::vector<int>{1000, 2000}));
  EXPECT_EQ(calls->in_flight->load(), 0);
  EXPECT_TRUE(eventually([&] { return ended(*timeline, "played") == 1; }));
  EXPECT_TRUE(timeline->has("tts.request") && timeline->has("tts.firstAudio") && timeline->has("playback.start"));
  EXPECT_TRUE(eventually([&] { return calls->clips.load() == 2; }));
}

TEST_F(PlaybackTest, LinesQueuedBeforeAStopAreSilentButPassTheirTurns) {
  auto timeline = orvex_telemetry::latency::Timeline::start(true);
  say_now("before the stop.", timeline);
  ASSERT_TRUE(cloud->was_asked("before the stop."));
  calls->stop_chat();
  cloud->stream("before the stop.", pcm(2400, 1000));
  say_now("after the stop.");
  cloud->stream("after the stop.", pcm(2400, 3000));
  ASSERT_TRUE(settled());
  EXPECT_EQ(calls->handed(), std::vector<int>{3000});
  EXPECT_TRUE(eventually([&] { return ended(*timeline, "stopped") == 1; }));
}

TEST_F(PlaybackTest, ACloudFailureIsASilentLineAndTheNextStillPlays) {
  auto timeline = orvex_telemetry::latency::Timeline::start(true);
  cloud->fail("broken.", "the service said no");
  say_now("broken.", timeline);
  say_now("fine.");
  cloud->stream("fine.", pcm(2400, 1500));
  ASSERT_TRUE(settled());
  EXPECT_EQ(calls->handed(), std::vector<int>{1500});
  EXPECT_EQ(calls->failures, std::vector<std::string>{"the service said no"});
  EXPECT_TRUE(eventually([&] { return ended(*timeline, "failed") == 1; }));
  EXPECT_EQ(logged(orvex_log::Level::warn), std::vector<std::string>{"voice: could not speak a line — the service said no"});
}

TEST_F(PlaybackTest, ProbingLogsEachClipAndTheQueuedAudioEveryFiveSeconds) {
  orvex_testing::SavedEnv saved({"ORVEX_VOICE_PROBE"});
  ::setenv("ORVEX_VOICE_PROBE", "1", 1);
  auto timeline = orvex_telemetry::latency::Timeline::start(true);
  say_now("probed.", timeline);
  cloud->stream("probed.", pcm(130'000, 1000));  // 260,000 samples at 48 kHz: past 5 s queued
  ASSERT_TRUE(settled());
  std::vector<std::string> info = logged(orvex_log::Level::info);
  std::erase_if(info, [](const std::string& line) { return !line.starts_with("voice: probe"); });
  ASSERT_EQ(info.size(), 3u);
  EXPECT_TRUE(info[0].starts_with("voice: probe — queued 48000Hz")) << info[0];
  EXPECT_TRUE(info[1].starts_with("voice: probe clip #") && info[1].find(" — provider 24000Hz") != std::string::npos)
      << info[1];
  EXPECT_NE(info[2].find(" — decoded 48000Hz"), std::string::npos) << info[2];
  EXPECT_EQ(orvex_json::to_string(*timeline->to_json().find("facts")->find("tts")), "\"hosted\"");
}

class OnDevicePlaybackTest : public PlaybackTest {
 protected:
  OnDevicePlaybackTest() {
    store->update([](orvex_settings::settings::Settings& s) { s.voice.local_tts = true; });
  }
};

TEST_F(OnDevicePlaybackTest, AnOnDeviceFailureGivesThePlaceUpAndRetriesInTheCloud) {
  local->fail("hello there.", "the speech program stopped");
  say_now("hello there.");
  say_now("next one.");
  // The failed line gave its place up before the retry: the next line has the voice.
  local->stream("next one.", pcm(2400, 2500));
  cloud->stream("hello there.", pcm(2400, 1200));
  ASSERT_TRUE(settled());
  EXPECT_EQ(calls->handed(), (std::vector<int>{1200, 2500}));
  EXPECT_EQ(logged(orvex_log::Level::warn),
            std::vector<std::string>{"voice: local TTS failed (the speech program stopped); using OpenAI for this clause"});
}

TEST_F(OnDevicePlaybackTest, AOneAtATimeVoiceSynthesisesInTicketOrderOrGoesAheadAfterAMinute) {
  say_now("one.");
  say_now("two.");
  ASSERT_TRUE(local->was_asked("one."));
  EXPECT_EQ(local->asked(), std::vector<std::string>{"one."});  // "two." waits for the voice
  local->stream("one.", pcm(2400, 1000));
  local->stream("two.", pcm(2400, 2000));
  ASSERT_TRUE(settled());
  EXPECT_EQ(calls->handed(), (std::vector<int>{1000, 2000}));

  // A line whose synthesis never ends keeps the voice: after 60 s the next goes ahead out of
  // order, and 60 s after the queue last moved it skips ahead to speak.
  say_now("stuck.");
  say_now("patient.");
  ASSERT_TRUE(local->was_asked("stuck."));
  ASSERT_TRUE(advance_until([&] { return local->asked().size() == 4; }));
  const auto warned = logged(orvex_log::Level::warn);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].ends_with("s for line #" + std::to_string(now_speaking()) +
                                  " to finish with the voice; going ahead out of order"))
      << warned[0];
  local->stream("patient.", pcm(2400, 3000));
  ASSERT_TRUE(advance_until([&] { return calls->handed().size() == 3; }));
  EXPECT_EQ(calls->handed().back(), 3000);
  const auto errors = logged(orvex_log::Level::error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("voice: the speech queue has not moved past line #")) << errors[0];
  std::lock_guard lock(calls->record_mu_);
  ASSERT_EQ(calls->skips.size(), 1u);
  EXPECT_EQ(calls->skips[0][1], calls->skips[0][0] + 1);
  EXPECT_EQ(calls->skips[0][2], 60'000u);
  local->stream("stuck.", "");  // the stuck line ends at last: its turn passes on
}

TEST_F(PlaybackTest, ALateLineArmsAReprimeWithinItsBounds) {
  struct Case {
    float late_ms;
    float banked;
    std::optional<std::uint64_t> armed;
  };
  const Case cases[] = {
      {100, 0, 9'600}, {300, 0, 14'400}, {1'000, 0, 19'200}, {250, 250, std::nullopt}, {-5, -50, std::nullopt},
      {std::nanf(""), 0, std::nullopt},
  };
  for (const Case& c : cases) {
    calls->transport_.armed.clear();
    calls->banked = c.banked;
    EXPECT_EQ(arm_reprime_after(env, c.late_ms), c.armed.has_value()) << c.late_ms;
    EXPECT_EQ(calls->transport_.armed, c.armed ? std::vector<std::uint64_t>{*c.armed} : std::vector<std::uint64_t>{});
  }
  EXPECT_EQ(logged(orvex_log::Level::info)[0], "voice: clip ran 100ms late against 0ms banked — re-priming 200ms at the next dry-out");
  calls->up = false;
  EXPECT_FALSE(arm_reprime_after(env, 1'000));
  EXPECT_FALSE(play_now(env, calls->epoch(), {0.5F}));
}

// The dump count and its warning are the process's: this test is the first of its process to dump.
TEST_F(PlaybackTest, TheDumpFileIsPrivateAndStopsAtItsCeilingWithOneWarning) {
  orvex_testing::SavedEnv saved({"ORVEX_VOICE_DUMP", "ORVEX_VOICE_DUMP_MAX_MB"});
  const auto file = dir.path() / "call.pcm";
  ::setenv("ORVEX_VOICE_DUMP", file.c_str(), 1);
  ::setenv("ORVEX_VOICE_DUMP_MAX_MB", "1", 1);
  ASSERT_TRUE(play_now(env, calls->epoch(), {0.5F, -2.0F}));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(orvex_testing::read_file(file), std::string("\xff\x3f\x01\x80", 4));  // 16383, -32767
  // Past the ceiling: nothing more is written, and the warning comes once.
  ASSERT_TRUE(play_now(env, calls->epoch(), std::vector<float>(1'048'576 / 2, 0.25F)));
  ASSERT_TRUE(play_now(env, calls->epoch(), {0.5F}));
  ASSERT_TRUE(play_now(env, calls->epoch(), {0.5F}));
  EXPECT_EQ(std::filesystem::file_size(file), 4u + 1'048'576u);
  EXPECT_EQ(logged(orvex_log::Level::warn),
            std::vector<std::string>{"voice: ORVEX_VOICE_DUMP reached its 1 MB ceiling and has stopped writing; delete " +
                                     file.string() + " or raise ORVEX_VOICE_DUMP_MAX_MB to continue"});
}

}  // namespace
}  // namespace orvex_voice_call::playback
