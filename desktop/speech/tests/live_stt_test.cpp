// Live transcription on a manual clock with a scripted transcriber whose passes the test lets
// finish: when a pass is sent during a turn and in its pause, claims answered at once, after a
// running pass, or not at all, the worker's absence, the setting; then with the real speech
// program and its tiny listening model as the transcriber.
#include "desktop/speech/live_stt.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/speech/local_stt.h"
#include "desktop/stt-sidecar/tests/speech_models.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/onnx_models.h"

namespace orvex_speech::live_stt {
namespace {

constexpr float kRate = 48000;
constexpr std::uint64_t k400ms = 19200;
constexpr std::uint64_t k150ms = 7200;

// A transcriber whose passes wait until the test lets them finish. Each pass takes `pass_ms` on
// the manual clock and answers "heard N" (N the samples it was given), or fails when told to.
class Passes {
 public:
  explicit Passes(orvex_clock::ManualClock& clock) : clock_(clock) {}

  Transcriber transcriber() {
    return [this](std::span<const float> samples) -> std::expected<std::string, std::string> {
      std::unique_lock lock(mu_);
      seen_.push_back(samples.size());
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ >= seen_.size(); });
      const bool fail = fail_next_;
      fail_next_ = false;
      const auto took = pass_ms_;
      lock.unlock();
      clock_.advance(took);
      if (fail) return std::unexpected(std::string("the model failed"));
      return "heard " + std::to_string(samples.size());
    };
  }
  // Waits until `n` passes have started.
  bool started(std::size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
  }
  void release(bool fail = false) {
    std::lock_guard lock(mu_);
    ++released_;
    fail_next_ = fail;
    changed_.notify_all();
  }
  void take(std::chrono::milliseconds each) {
    std::lock_guard lock(mu_);
    pass_ms_ = each;
  }
  std::vector<std::uint64_t> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  orvex_clock::ManualClock& clock_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> seen_;
  std::size_t released_ = 0;
  bool fail_next_ = false;
  std::chrono::milliseconds pass_ms_{0};
};

class LiveSttTest : public ::testing::Test {
 protected:
  // The turn so far: `samples` of it, with the pause and the voiced length given.
  Hearing at(std::uint64_t turn, std::size_t samples, std::uint64_t pause_ms = 0, std::uint64_t voiced = 0) {
    if (audio_.size() < samples) audio_.resize(samples, 0.1f);
    return Hearing{.audio = std::span<const float>(audio_.data(), samples), .turn = turn,
                   .voiced_length = voiced == 0 ? samples : voiced, .pause_ms = static_cast<double>(pause_ms)};
  }
  // Waits for the text of `turn` to cover `samples`: the pass in hand has finished.
  bool covered(std::uint64_t turn, std::uint64_t samples) {
    return orvex_testing::eventually([&] { return std::holds_alternative<Ready>(live_->claim(turn, samples)); });
  }

  orvex_clock::ManualClock clock_;
  Passes passes_{clock_};
  std::shared_ptr<LiveStt> live_ = LiveStt::start(passes_.transcriber(), kRate, clock_);
  std::vector<float> audio_;
};

TEST_F(LiveSttTest, PassesAreSpacedWhileTalkingAndOneCoversThePause) {
  live_->tick(at(1, k400ms - 1));
  EXPECT_EQ(live_->claim(1, 1), (Claim{NotReady{.covered = 0, .needed = 1}})) << "under 400 ms: no pass";
  live_->tick(at(1, k400ms));
  ASSERT_TRUE(passes_.started(1));
  live_->tick(at(1, 5 * k400ms));  // a pass runs: nothing more is sent, however much arrived
  passes_.take(std::chrono::milliseconds(600));
  passes_.release();
  ASSERT_TRUE(covered(1, k400ms));

  // The last pass took 600 ms: the next needs 900 ms of new audio (43,200 samples).
  live_->tick(at(1, k400ms + 43199));
  live_->tick(at(1, k400ms + 43200, 100));  // a pause under 200 ms sends nothing
  EXPECT_EQ(live_->claim(1, k400ms + 1), (Claim{NotReady{.covered = k400ms, .needed = k400ms + 1}}));
  live_->tick(at(1, k400ms + 43200));
  ASSERT_TRUE(passes_.started(2));
  passes_.release();
  ASSERT_TRUE(covered(1, k400ms + 43200));

  // In a pause of 200 ms, one pass up to 150 ms past the last voiced sample, once.
  const std::uint64_t voiced = k400ms + 43200 + 100;
  live_->tick(at(1, voiced + 9600, 200, voiced));
  ASSERT_TRUE(passes_.started(3));
  passes_.release();
  ASSERT_TRUE(covered(1, voiced + k150ms));
  live_->tick(at(1, voiced + 9700, 250, voiced));

  // A new turn starts from nothing sent (the spacing still follows the last pass: 900 ms).
  live_->tick(at(2, 43200));
  ASSERT_TRUE(passes_.started(4));
  passes_.release();
  ASSERT_TRUE(covered(2, 43200));
  EXPECT_EQ(passes_.seen(), (std::vector<std::uint64_t>{k400ms, k400ms + 43200, voiced + 9600, 43200}))
      << "nothing was sent while a pass ran, in a short pause, or once the pause was covered";
}

TEST_F(LiveSttTest, AClaimWaitsForACoveringPassAndOnlyForIt) {
  live_->tick(at(7, k400ms));
  ASSERT_TRUE(passes_.started(1));
  EXPECT_EQ(live_->claim(7, k400ms + 1), (Claim{NotReady{.covered = 0, .needed = k400ms + 1}}))
      << "the running pass is too short: not ready at once";
  EXPECT_EQ(live_->claim(8, 1), (Claim{NotReady{.covered = 0, .needed = 1}})) << "a pass of another turn";

  auto waiting = std::async(std::launch::async, [&] { return live_->claim(7, k400ms); });
  // The two claims above left their alarms; the third is this one's.
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_.alarms() == 3; })) << "the claim waits";
  passes_.take(std::chrono::milliseconds(300));
  passes_.release();
  EXPECT_EQ(waiting.get(), (Claim{Ready{.text = "heard 19200", .waited_ms = 300, .pass_ms = 300}}));
  EXPECT_EQ(live_->claim(7, k400ms), (Claim{Ready{.text = "heard 19200", .waited_ms = 0, .pass_ms = 300}}));

  // A failing pass keeps the earlier text.
  live_->tick(at(7, 3 * k400ms));
  ASSERT_TRUE(passes_.started(2));
  passes_.release(true);
  ASSERT_TRUE(orvex_testing::eventually([&] { return live_->claim(7, 3 * k400ms) == Claim{NotReady{k400ms, 3 * k400ms}}; }));
  EXPECT_EQ(std::get<Ready>(live_->claim(7, k400ms)).text, "heard 19200");
}

TEST_F(LiveSttTest, AClaimGivesUpAfterTwoAndAHalfSeconds) {
  live_->tick(at(3, k400ms));
  ASSERT_TRUE(passes_.started(1));
  auto waiting = std::async(std::launch::async, [&] { return live_->claim(3, k400ms); });
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_.alarms() == 1; }));
  clock_.advance(std::chrono::milliseconds(2499));
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(waiting.get(), (Claim{NotReady{.covered = 0, .needed = k400ms}}));
  passes_.release();
  ASSERT_TRUE(covered(3, k400ms)) << "the pass ends before the transcriber and clock it uses go";
}

TEST(LiveSttAloneTest, WithoutAWorkerNothingIsSentAndClaimsAnswerAtOnce) {
  orvex_clock::ManualClock clock;
  auto live = LiveStt::without_worker(kRate, clock);
  std::vector<float> audio(k400ms, 0.1f);
  live->tick(Hearing{.audio = audio, .turn = 1, .voiced_length = k400ms, .pause_ms = 0});
  EXPECT_EQ(live->claim(1, 1), (Claim{NotReady{.covered = 0, .needed = 1}}));
  EXPECT_EQ(clock.alarms(), 1u) << "the claim did not wait";
}

TEST(LiveSttAloneTest, OnlyOnDeviceTranscriptionRunsLiveUnlessTurnedOff) {
  struct Case {
    std::string_view label;
    std::optional<std::string_view> setting;
    bool on;
  } cases[] = {{"local", std::nullopt, true}, {"local", "0", false}, {"local", " 0 ", false}, {"local", "1", true},
               {"local", "false", true},      {"local", "", true},    {"openai", std::nullopt, false}};
  for (const Case& c : cases) EXPECT_EQ(wanted(c.label, c.setting), c.on) << c.label << " " << c.setting.value_or("(unset)");
}

// The real speech program transcribes the turn so far while it grows, then once more in the pause.
TEST(LiveSttProgramTest, TheSpeechProgramTranscribesTheTurnWhileItIsHeard) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  orvex_testing::TempDir dir("orvex-live-stt");
  orvex_testing::SavedEnv env{"HOME", "ORVEX_STT_SIDECAR"};
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("ORVEX_STT_SIDECAR", ORVEX_STT_SIDECAR_PROGRAM, 1);
  namespace models = orvex_stt_sidecar::testing;
  ASSERT_TRUE(models::make_listening_model(dir.path() / ".orvex-desktop" / "models" / "parakeet-tdt-0.6b-v3", 1));
  local_stt::shutdown_sidecars();

  constexpr float kModelRate = 16000;  // the tiny model's frames are 160 samples at this rate
  std::vector<std::int32_t> ids{0, 1, 2, 3};
  ids.resize(80, models::kBlank);  // 0.8 s voiced, then 0.3 s of pause
  const std::vector<float> turn = models::frames_of(ids);
  const std::uint64_t voiced = 60 * models::kFrame;
  std::mutex mu;
  std::vector<std::size_t> passes;
  auto live = LiveStt::start(
      [&](std::span<const float> samples) {
        {
          std::lock_guard lock(mu);
          passes.push_back(samples.size());
        }
        return local_stt::transcribe_via_sidecar(samples);
      },
      kModelRate);
  for (std::size_t frame = 1; frame <= ids.size(); ++frame) {
    const std::uint64_t length = frame * models::kFrame;
    const std::uint64_t pause = length > voiced ? (length - voiced) / 16 : 0;
    live->tick(Hearing{.audio = std::span<const float>(turn.data(), length), .turn = 1,
                       .voiced_length = std::min(length, voiced), .pause_ms = static_cast<double>(pause)});
  }
  // The pause's pass may wait on one still running from the turn: tick until it is sent.
  const std::uint64_t needed = voiced + static_cast<std::uint64_t>(kModelRate * 0.15f);
  Claim claimed;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    live->tick(Hearing{.audio = turn, .turn = 1, .voiced_length = voiced, .pause_ms = 300});
    claimed = live->claim(1, needed);
    return std::holds_alternative<Ready>(claimed);
  }));
  EXPECT_EQ(std::get<Ready>(claimed).text, "hello world!");
  std::lock_guard lock(mu);
  EXPECT_GE(passes.size(), 2u) << "passes while the turn was heard, and the pause's";
  EXPECT_GE(passes.back(), needed);
  local_stt::shutdown_sidecars();
}

}  // namespace
}  // namespace orvex_speech::live_stt
