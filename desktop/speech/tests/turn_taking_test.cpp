// Turn taking on real audio: sentences spoken by espeak-ng and resampled by sox to 48 kHz floats,
// a sox tone and white noise, fed in frames of 1024 samples. Turns with their pre-roll, the pause
// that ends them, short turns, the noise floor over silence, echo against talking over the reply,
// the barge-in held, confirmed and withdrawn, the learned echo coupling, and the tuning.
#include "desktop/speech/turn_taking.h"

#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"

namespace orvex_speech::turn_taking {
namespace {

using Kind = Event::Kind;

constexpr float kRate = 48000;
constexpr std::size_t kFrame = 1024;

// The 32-bit float samples, mono at 48 kHz, that sox makes of `input` with `effects`.
std::vector<float> sox(const std::string& input, const std::string& effects) {
  orvex_testing::TempDir dir("orvex-turns");
  const std::string out = (dir.path() / "out.f32").string();
  const auto ran = orvex_testing::run_capture("sox " + input + " -r 48000 -e floating-point -b 32 -c 1 -t raw " +
                                              orvex_testing::shell_quoted(out) + " " + effects + " 2>&1");
  EXPECT_TRUE(ran.has_value());
  const std::string bytes = orvex_testing::read_file(out);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// A sentence spoken by espeak-ng, with `before` and `after` seconds of silence around it.
std::vector<float> spoken(const std::string& sentence, double before, double after) {
  orvex_testing::TempDir dir("orvex-espeak");
  const std::string wav = (dir.path() / "s.wav").string();
  const auto said = orvex_testing::run_capture("espeak-ng -w " + orvex_testing::shell_quoted(wav) + " " +
                                               orvex_testing::shell_quoted(sentence) + " 2>&1");
  EXPECT_TRUE(said.has_value());
  return sox(orvex_testing::shell_quoted(wav), "pad " + std::to_string(before) + " " + std::to_string(after));
}

const std::vector<float>& tone() {
  static const std::vector<float> samples = sox("-n", "synth 0.1 sine 200 vol 0.3");
  return samples;
}

// One frame of the 200 Hz tone, `scale` times as loud (0.3 × scale peak).
std::vector<float> voiced(float scale = 1) {
  std::vector<float> frame(tone().begin(), tone().begin() + kFrame);
  for (float& x : frame) x *= scale;
  return frame;
}
std::vector<float> silence() { return std::vector<float>(kFrame, 0.0F); }

// A detector with frames 20 ms apart.
struct Feeder {
  explicit Feeder(Switches switches = {}, double silence_ms = 100)
      : turns(switches, kRate, 1000, silence_ms, 120) {}
  Event feed(const std::vector<float>& frame, bool playing = false, float out = 0) {
    Event e = turns.frame(frame, playing, out, now);
    now += 20;
    return e;
  }
  // Feeds `n` frames; the kinds of their events.
  std::vector<Kind> feed_n(int n, const std::vector<float>& frame, bool playing = false, float out = 0) {
    std::vector<Kind> kinds;
    for (int i = 0; i < n; ++i) kinds.push_back(feed(frame, playing, out).kind);
    return kinds;
  }
  TurnTaking turns;
  double now = 0;
};

std::vector<Kind> nothing(int n) { return std::vector<Kind>(static_cast<std::size_t>(n), Kind::nothing); }

TEST(TurnTakingTest, EachSpokenSentenceIsOneTurnWithUpToASecondBeforeIt) {
  std::vector<float> audio = spoken("Hello there, this is the first thing I say.", 1.5, 1.5);
  const std::vector<float> second = spoken("And now the second one, a little later.", 0, 1.5);
  audio.insert(audio.end(), second.begin(), second.end());
  TurnTaking turns({}, kRate, 1000, 700, 120);
  std::vector<std::vector<float>> ended;
  std::vector<LeadIn> leads;
  int started = 0, short_turns = 0;
  bool viewed = false;
  for (std::size_t at = 0; at + kFrame <= audio.size(); at += kFrame) {
    const double now = static_cast<double>(at) / 48.0;
    Event e = turns.frame(std::span<const float>(audio).subspan(at, kFrame), false, 0, now);
    if (e.kind == Kind::speech_started) {
      ++started;
      leads.push_back(turns.lead_in());
    }
    if (auto view = turns.hearing(now); view && !viewed) {
      viewed = true;
      EXPECT_EQ(view->turn, 1u);
      EXPECT_GT(view->voiced_length, 0u);
      EXPECT_EQ(view->audio.size(), view->voiced_length);
    }
    if (e.kind == Kind::too_short) ++short_turns;
    if (e.kind == Kind::turn_ended) {
      ended.push_back(std::move(e.audio));
      turns.reset();
    }
  }
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(started, 2);
  EXPECT_EQ(short_turns, 0);
  for (std::size_t t = 0; t < 2; ++t) {
    EXPECT_GT(leads[t].before_ms, 900u) << "a second of silence went before turn " << t;
    EXPECT_LE(leads[t].before_ms, 1000u);
    EXPECT_FALSE(leads[t].barge_in);
    // The pre-roll is the silence before the words.
    for (std::size_t i = 0; i < 40'000; ++i) ASSERT_LT(std::abs(ended[t][i]), 0.01F) << "turn " << t << " at " << i;
    EXPECT_GT(ended[t].size(), 48'000u + 48'000u);
  }
  EXPECT_EQ(turns.turn_number(), 2u);
}

TEST(TurnTakingTest, ToneNoiseAndShortFrames) {
  const std::vector<float> frame = voiced();
  EXPECT_GT(periodicity(frame, kRate), 0.95F);
  EXPECT_LE(periodicity(frame, kRate), 1.0F);
  EXPECT_NEAR(loudness(frame), 0.3F / std::sqrt(2.0F), 0.01F);
  EXPECT_EQ(loudness({}), 0.0F);
  EXPECT_EQ(periodicity(std::span<const float>(frame).first(121), kRate), 0.0F) << "no lag fits";
  EXPECT_GT(periodicity(std::span<const float>(frame).first(400), kRate), 0.9F);
  EXPECT_EQ(periodicity({}, kRate), 0.0F);

  const std::vector<float> noise = sox("-n", "synth 0.5 whitenoise vol 0.5");
  ASSERT_GE(noise.size(), 20 * kFrame);
  Feeder gated;
  Feeder open(Switches{.voice_gate = false});
  std::vector<Kind> gated_kinds, open_kinds;
  for (std::size_t at = 0; at + kFrame <= 20 * kFrame; at += kFrame) {
    const std::vector<float> f(noise.begin() + static_cast<std::ptrdiff_t>(at),
                               noise.begin() + static_cast<std::ptrdiff_t>(at + kFrame));
    EXPECT_LT(periodicity(f, kRate), 0.4F);
    gated_kinds.push_back(gated.feed(f).kind);
    open_kinds.push_back(open.feed(f).kind);
  }
  EXPECT_EQ(gated_kinds, nothing(20)) << "noise without pitch is no speech";
  EXPECT_EQ(open_kinds.front(), Kind::speech_started) << "without the gate, loud is enough";
}

TEST(TurnTakingTest, SilenceOnlyMovesTheNoiseFloor) {
  Feeder f;
  EXPECT_EQ(f.feed_n(200, silence()), nothing(200));
  EXPECT_FLOAT_EQ(f.turns.noise_floor(), 0.0001F) << "never below";
  EXPECT_EQ(f.feed(voiced(0.04F)).kind, Kind::nothing);  // about 0.0085: below the bar
  const float up = f.turns.noise_floor();
  EXPECT_GT(up, 0.0001F);
  EXPECT_LT(up, 0.0002F) << "slow up";
  EXPECT_EQ(f.feed_n(3, {}), nothing(3)) << "an empty frame is level 0";
  EXPECT_LT(f.turns.noise_floor(), up) << "fast down";
  EXPECT_EQ(f.turns.state(), TurnTaking::State::ready);
}

TEST(TurnTakingTest, APauseEndsTheTurnWhenItReachesTheSilence) {
  Feeder f;  // 100 ms of silence ends a turn; frames 20 ms apart
  EXPECT_EQ(f.feed(voiced()).kind, Kind::speech_started);
  f.feed_n(9, voiced());
  EXPECT_EQ(f.feed_n(5, silence()), nothing(5)) << "80 ms of pause";
  EXPECT_EQ(f.feed(voiced()).kind, Kind::nothing);
  EXPECT_EQ(f.turns.hearing(f.now)->pause_ms, 0.0);
  EXPECT_EQ(f.feed_n(5, silence()), nothing(5));
  EXPECT_EQ(f.turns.hearing(f.now)->pause_ms, 100.0) << "the view counts to the time asked";
  Event end = f.feed(silence());
  EXPECT_EQ(end.kind, Kind::turn_ended);
  EXPECT_EQ(end.audio.size(), 22 * kFrame) << "every frame of the turn, nothing having come before it";
  EXPECT_EQ(f.turns.state(), TurnTaking::State::after_turn);

  Feeder at_once({}, 0);
  EXPECT_EQ(at_once.feed_n(7, voiced()).front(), Kind::speech_started);
  EXPECT_EQ(at_once.feed(silence()).kind, Kind::turn_ended) << "no silence to wait for";
}

TEST(TurnTakingTest, AShortTurnIsDroppedOnlyWhenAsked) {
  Feeder dropping;
  Feeder keeping(Switches{.discard_short = false});
  for (Feeder* f : {&dropping, &keeping}) {
    f->feed_n(5, voiced());  // the frame that began the turn and four more
    f->feed_n(5, silence());
  }
  Event dropped = dropping.feed(silence());
  EXPECT_EQ(dropped.kind, Kind::too_short);
  EXPECT_TRUE(dropped.audio.empty());
  EXPECT_EQ(dropping.turns.state(), TurnTaking::State::ready);
  Event kept = keeping.feed(silence());
  EXPECT_EQ(kept.kind, Kind::turn_ended);
  EXPECT_EQ(kept.audio.size(), 11 * kFrame);

  Feeder six;
  six.feed_n(6, voiced());
  six.feed_n(5, silence());
  EXPECT_EQ(six.feed(silence()).kind, Kind::turn_ended);
}

TEST(TurnTakingTest, AfterATurnNothingHappensUntilTheOwnerResets) {
  Feeder f;
  f.feed_n(8, voiced());
  f.feed_n(5, silence());
  ASSERT_EQ(f.feed(silence()).kind, Kind::turn_ended);
  EXPECT_EQ(f.feed_n(10, voiced()), nothing(10));
  f.turns.reset();
  EXPECT_EQ(f.feed(voiced()).kind, Kind::speech_started);
  EXPECT_EQ(f.turns.turn_number(), 2u);
}

// Playback at 0.1: echo is below 0.8 × 0.1, the person's voice (0.21) above it.
constexpr float kOut = 0.1F;

TEST(TurnTakingTest, EchoIsNoTalkingOverTheReply) {
  for (bool adaptive : {true, false}) {
    Feeder f(Switches{.adaptive_echo = adaptive});
    EXPECT_EQ(f.feed_n(40, voiced(0.3F), true, kOut), nothing(40)) << "0.064 under a bar of 0.08";
    EXPECT_EQ(f.turns.state(), TurnTaking::State::ready);
  }
  Feeder two;
  two.feed_n(10, silence(), true, kOut);
  EXPECT_EQ(two.feed_n(2, voiced(), true, kOut), nothing(2)) << "two frames are not enough, and start no turn";
  EXPECT_EQ(two.feed_n(30, voiced(0.3F), true, kOut), nothing(30));
  EXPECT_EQ(two.turns.state(), TurnTaking::State::ready);
  Feeder three;
  three.feed_n(10, silence(), true, kOut);
  EXPECT_EQ(three.feed_n(3, voiced(), true, kOut), (std::vector<Kind>{Kind::nothing, Kind::nothing, Kind::possible_barge_in}));
  Feeder off(Switches{.barge_in = false});
  EXPECT_EQ(off.feed_n(40, voiced(), true, kOut), nothing(40)) << "without barge-in nothing is held";
}

// A possible barge-in at 0 ms (frames 20 ms apart), then `talking` frames over the reply and echo
// until it is decided at 300 ms.
std::vector<Kind> held(Feeder& f, int talking) {
  f.feed_n(60, voiced(0.3F), true, kOut);  // more than the pre-roll of echo before
  EXPECT_EQ(f.feed_n(3, voiced(), true, kOut).back(), Kind::possible_barge_in);
  std::vector<Kind> kinds = f.feed_n(talking, voiced(), true, kOut);
  const std::vector<Kind> rest = f.feed_n(15 - talking, voiced(0.3F), true, kOut);
  kinds.insert(kinds.end(), rest.begin(), rest.end());
  return kinds;
}

TEST(TurnTakingTest, ABargeInIsConfirmedBySixFramesWithinTheHold) {
  Feeder f;
  std::vector<Kind> expected = nothing(15);
  expected.back() = Kind::barge_in;
  EXPECT_EQ(held(f, 6), expected);
  EXPECT_EQ(f.turns.state(), TurnTaking::State::hearing);
  const LeadIn lead = f.turns.lead_in();
  EXPECT_TRUE(lead.barge_in);
  EXPECT_EQ(lead.before_ms, 250u) << "at most a quarter second before the talking began";
  EXPECT_EQ(lead.lost_ms, 0u);
  const auto view = f.turns.hearing(f.now);
  ASSERT_TRUE(view);
  // From a quarter second before the first talking frame to the end of the deciding one.
  EXPECT_EQ(view->audio.size(), 12'000u + 18 * kFrame);

  Feeder five;
  expected.back() = Kind::barge_in_withdrawn;
  EXPECT_EQ(held(five, 5), expected);
  EXPECT_EQ(five.turns.state(), TurnTaking::State::ready);

  Feeder stopped;
  stopped.feed_n(10, silence(), true, kOut);
  stopped.feed_n(3, voiced(), true, kOut);
  EXPECT_EQ(stopped.feed(voiced(), false, 0).kind, Kind::barge_in_withdrawn) << "the reply stopped";
  EXPECT_EQ(stopped.feed(voiced(), false, 0).kind, Kind::speech_started);
}

TEST(TurnTakingTest, ABargeInDuringATurnGoesOnWithIt) {
  Feeder f;
  ASSERT_EQ(f.feed(voiced()).kind, Kind::speech_started);
  EXPECT_EQ(f.feed_n(2, voiced(), true, kOut), nothing(2));
  EXPECT_EQ(f.feed(voiced(), true, kOut).kind, Kind::possible_barge_in);
  const std::size_t before = f.turns.hearing(f.now)->audio.size();
  std::vector<Kind> kinds = f.feed_n(15, voiced(), true, kOut);
  EXPECT_EQ(kinds.back(), Kind::barge_in);
  EXPECT_EQ(f.turns.hearing(f.now)->audio.size(), before + 15 * kFrame) << "the held frames were the turn's";
  EXPECT_EQ(f.turns.turn_number(), 1u);
}

TEST(TurnTakingTest, TheCouplingSinksOverQuietPlaybackButStaysInItsRange) {
  Feeder f;
  EXPECT_FLOAT_EQ(f.turns.coupling().first, 0.8F);
  EXPECT_FLOAT_EQ(f.turns.coupling().second, 0.8F);
  f.feed_n(14, silence(), true, 0.3F);
  EXPECT_FLOAT_EQ(f.turns.coupling().first, 0.8F) << "learning waits for 15 quiet frames";
  for (int i = 0; i < 400; ++i) {
    f.feed(voiced(0.02F), true, 0.3F);
    const float k = f.turns.coupling().first;
    ASSERT_GE(k, 0.4F);
    ASSERT_LE(k, 0.8F);
  }
  EXPECT_FLOAT_EQ(f.turns.coupling().first, 0.4F);
  Feeder faint;
  faint.feed_n(400, silence(), true, 0.03F);
  EXPECT_FLOAT_EQ(faint.turns.coupling().first, 0.8F) << "faint playback teaches nothing";
}

TEST(TurnTakingTest, TheTuningFallsBackWhenItCannotBeUsed) {
  orvex_testing::captured_log();
  orvex_testing::take_warnings();
  orvex_testing::SavedEnv saved({"ORVEX_ECHO_COUPLING", "ORVEX_ECHO_SAFETY", "ORVEX_ECHO_COUPLING_MIN"});
  struct Case {
    const char *coupling, *safety, *min;
    Tuning expected;
    bool warns;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, {0.8F, 1.6F, 0.4F}, false},
      {"abc", "1.6x", "", {0.8F, 1.6F, 0.4F}, false},
      {"nan", "inf", "-inf", {0.8F, 1.6F, 0.4F}, false},
      {" 0.6 ", "+2", "0.3", {0.6F, 2.0F, 0.3F}, false},
      {nullptr, nullptr, "0.9", {0.8F, 1.6F, 0.4F}, true},
      {"0.2", nullptr, nullptr, {0.8F, 1.6F, 0.4F}, true},
  };
  for (const Case& c : cases) {
    const std::pair<const char*, const char*> vars[] = {
        {"ORVEX_ECHO_COUPLING", c.coupling}, {"ORVEX_ECHO_SAFETY", c.safety}, {"ORVEX_ECHO_COUPLING_MIN", c.min}};
    for (const auto& [name, value] : vars) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    }
    const Tuning t = read_tuning();
    EXPECT_FLOAT_EQ(t.coupling, c.expected.coupling) << (c.coupling ? c.coupling : "unset");
    EXPECT_FLOAT_EQ(t.safety, c.expected.safety) << (c.safety ? c.safety : "unset");
    EXPECT_FLOAT_EQ(t.coupling_min, c.expected.coupling_min) << (c.min ? c.min : "unset");
    const auto warnings = orvex_testing::take_warnings();
    EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u);
    if (c.warns && !warnings.empty()) {
      EXPECT_NE(warnings[0].find("ORVEX_ECHO_COUPLING_MIN"), std::string::npos) << warnings[0];
    }
  }
}

}  // namespace
}  // namespace orvex_speech::turn_taking
