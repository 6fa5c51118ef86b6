// The call's audio without a page: speaker output shaped by `render_into` (prime, waits, fades,
// holds, re-primes, statistics), the rings, the pump's schedule and the bridge's routing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "desktop/voice-call/audio.h"
#include "desktop/voice-call/audio_bridge.h"
#include "desktop/voice-call/audio_pacer.h"
#include "desktop/voice-call/audio_webview.h"
#include "libs/testing/captured_log.h"

namespace orvex_voice_call::audio {
namespace {

using orvex_testing::captured_log;

std::vector<std::string> logged(std::string_view target) {
  std::vector<std::string> out;
  for (const auto& line : captured_log().take()) {
    if (line.target == target) out.push_back(line.text);
  }
  return out;
}

std::vector<float> level(std::size_t n, float v = 0.5F) { return std::vector<float>(n, v); }

std::vector<float> render(Shared& shared, std::size_t count = kFrameSamples) {
  std::vector<float> out(count, 9.0F);
  shared.render_into(out);
  return out;
}

bool all_zero(const std::vector<float>& frame) {
  for (const float s : frame) {
    if (s != 0.0F) return false;
  }
  return true;
}

float ramp(std::size_t i) { return static_cast<float>(i) / 48.0F; }

// Brings the shared state to flowing with one frame played (faded in), `extra` samples still queued.
void flowing(Shared& shared, std::size_t extra = 0) {
  shared.play(level(kPrimeSamples + extra));
  ASSERT_FALSE(all_zero(render(shared)));
  for (std::size_t left = kPrimeSamples - kFrameSamples; left >= kFrameSamples; left -= kFrameSamples) render(shared);
  shared.take_play_stats();
}

TEST(RenderInto, ShapesTheSpeakerOutput) {
  struct Case {
    const char* name;
    std::function<void(Shared&)> run;
  };
  const Case cases[] = {
      {"the prime holds 9,599 samples back and releases at 9,600, fading in",
       [](Shared& s) {
         s.play(level(kPrimeSamples - 1));
         EXPECT_TRUE(all_zero(render(s)));
         s.play(level(1));
         const auto out = render(s);
         EXPECT_FLOAT_EQ(out[0], 0.5F * ramp(1));
         EXPECT_FLOAT_EQ(out[46], 0.5F * ramp(47));
         EXPECT_FLOAT_EQ(out[47], 0.5F);
         EXPECT_FLOAT_EQ(out[959], 0.5F);
         EXPECT_EQ(s.queued(), kPrimeSamples - kFrameSamples);
         const PlayStats stats = s.take_play_stats();
         EXPECT_EQ(stats.prime_release_level, kPrimeSamples);
         EXPECT_EQ(stats.prime_wait, kFrameSamples);
       }},
      {"a short reply waits 144,000 samples, then plays and fades out",
       [](Shared& s) {
         s.play(level(100));
         for (int frame = 0; frame < 150; ++frame) ASSERT_TRUE(all_zero(render(s))) << frame;
         const auto out = render(s);
         EXPECT_FLOAT_EQ(out[0], 0.5F * ramp(1));
         EXPECT_FLOAT_EQ(out[99], 0.5F);
         EXPECT_FLOAT_EQ(out[100], 0.5F * 47.0F / 48.0F);
         EXPECT_FLOAT_EQ(out[146], 0.5F * 1.0F / 48.0F);
         EXPECT_EQ(out[147], 0.0F);
         EXPECT_EQ(out[959], 0.0F);
         const PlayStats stats = s.take_play_stats();
         EXPECT_EQ(stats.prime_release_level, 100u);
         EXPECT_EQ(stats.prime_wait, 144'000u);
         EXPECT_EQ(stats.partial_frames, 1u);
         EXPECT_EQ(stats.dead_air_samples, 860u);
         EXPECT_EQ(stats.starvation_episodes, 1u);
       }},
      {"flush_prime plays what is queued at once",
       [](Shared& s) {
         s.play(level(100));
         s.flush_prime();
         EXPECT_FLOAT_EQ(render(s)[99], 0.5F);
       }},
      {"a reply running dry mid-frame fades out over 48 samples; empty frames count as one episode",
       [](Shared& s) {
         flowing(s, 100);
         const auto out = render(s);
         EXPECT_FLOAT_EQ(out[99], 0.5F);
         EXPECT_FLOAT_EQ(out[100], 0.5F * 47.0F / 48.0F);
         EXPECT_EQ(out[147], 0.0F);
         EXPECT_TRUE(all_zero(render(s)));
         EXPECT_TRUE(all_zero(render(s)));
         const PlayStats stats = s.take_play_stats();
         EXPECT_EQ(stats.partial_frames, 1u);
         EXPECT_EQ(stats.empty_frames, 2u);
         EXPECT_EQ(stats.dead_air_samples, 860u + 2 * kFrameSamples);
         EXPECT_EQ(stats.starvation_episodes, 1u);
       }},
      {"a held route fades out from the last sample and keeps the queue",
       [](Shared& s) {
         flowing(s, 2000);
         s.hold_route(true);
         const auto out = render(s);
         EXPECT_FLOAT_EQ(out[0], 0.5F * 47.0F / 48.0F);
         EXPECT_EQ(out[47], 0.0F);
         EXPECT_TRUE(all_zero(render(s)));
         EXPECT_EQ(s.queued(), 2000u);
         s.hold_route(false);
         EXPECT_FLOAT_EQ(render(s)[0], 0.5F * ramp(1));  // fades back in
         EXPECT_EQ(s.take_play_stats().route_hold_samples, 2 * kFrameSamples);
       }},
      {"a pause is silence counted as barge-in hold; the route hold wins over it",
       [](Shared& s) {
         flowing(s, 2000);
         s.pause();
         EXPECT_EQ(render(s)[47], 0.0F);
         s.hold_route(true);
         render(s);
         s.resume();
         s.hold_route(false);
         const PlayStats stats = s.take_play_stats();
         EXPECT_EQ(stats.barge_in_hold_samples, kFrameSamples);
         EXPECT_EQ(stats.route_hold_samples, kFrameSamples);
         EXPECT_EQ(s.queued(), 2000u);
       }},
      {"an armed re-prime takes effect at the next dry-out and releases at its own target",
       [](Shared& s) {
         flowing(s, 100);
         s.arm_reprime(19'200);
         render(s);  // runs dry: re-priming from here
         s.play(level(19'199));
         EXPECT_TRUE(all_zero(render(s)));
         s.play(level(1));
         EXPECT_FALSE(all_zero(render(s)));
         PlayStats stats = s.take_play_stats();
         EXPECT_EQ(stats.reprimes, 1u);
         EXPECT_EQ(stats.reprime_hold_samples, kFrameSamples);
         EXPECT_EQ(stats.prime_release_level, kPrimeSamples + 100);  // a re-prime's release is not the first prime's
         // Back at the default target: dropped and primed again, 9,599 samples wait (after the fade-out).
         s.drop_queued();
         s.play(level(kPrimeSamples - 1));
         EXPECT_EQ(render(s)[47], 0.0F);
         EXPECT_TRUE(all_zero(render(s)));
         s.play(level(1));
         EXPECT_FALSE(all_zero(render(s)));
       }},
      {"prime disarms a re-prime",
       [](Shared& s) {
         flowing(s, 100);
         s.arm_reprime(19'200);
         s.prime();
         s.play(level(kPrimeSamples));
         EXPECT_FALSE(all_zero(render(s)));
         EXPECT_EQ(s.take_play_stats().reprimes, 0u);
       }},
      {"the statistics reset when taken, but for the first prime's release level and wait",
       [](Shared& s) {
         flowing(s, 100);
         render(s);
         render(s);
         EXPECT_NE(s.take_play_stats(), PlayStats{});
         PlayStats second = s.take_play_stats();
         EXPECT_EQ(second.prime_release_level, kPrimeSamples + 100);
         EXPECT_EQ(second.prime_wait, 0u);
         second.prime_release_level = 0;
         EXPECT_EQ(second, PlayStats{});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shared shared;
    c.run(shared);
  }
}

TEST(RenderInto, PlayedLevelFollowsTheOutput) {
  Shared shared;
  shared.play(level(kPrimeSamples * 2));
  render(shared);
  const float first = shared.played_level();
  EXPECT_GT(first, 0.0F);
  render(shared);
  EXPECT_NEAR(shared.played_level(), first * 0.85F + 0.5F * 0.15F, 1e-6);
}

TEST(Play, AFullRingTakesWhatFitsAndWarns) {
  captured_log().take();
  Shared shared;
  EXPECT_EQ(shared.play(level(kRingCapacity)), kRingCapacity - 1);
  EXPECT_EQ(logged("orvex_voice_call::audio::webview"),
            std::vector<std::string>{"voice: the speaker queue is full; 1 sample(s) of 131072 were dropped"});
  EXPECT_EQ(shared.play(level(1)), 0u);
  EXPECT_EQ(shared.queued(), kRingCapacity - 1);
}

TEST(Heard, MovesWhatArrivedAndFillsZeros) {
  Shared shared;
  shared.feed_mic(level(3, 0.25F));
  std::vector<float> out(5, 9.0F);
  EXPECT_EQ(shared.heard(out), 3u);
  EXPECT_EQ(out, (std::vector<float>{0.25F, 0.25F, 0.25F, 0.0F, 0.0F}));
  EXPECT_EQ(shared.heard(out), 0u);
  EXPECT_EQ(out, std::vector<float>(5, 0.0F));
  // A full microphone ring drops the excess silently.
  shared.feed_mic(level(kRingCapacity + 5));
  EXPECT_EQ(shared.microphone.queued(), kRingCapacity - 1);
}

// One writer and one reader thread: every sample arrives once, in order (run under TSan by hand).
TEST(Ring, AWriterAndAReaderThreadAgree) {
  Ring ring;
  constexpr std::uint64_t kTotal = 2'000'000;
  std::thread writer([&] {
    std::vector<float> chunk(777);
    for (std::uint64_t next = 0; next < kTotal;) {
      const std::uint64_t n = std::min<std::uint64_t>(chunk.size(), kTotal - next);
      for (std::uint64_t i = 0; i < n; ++i) chunk[i] = static_cast<float>((next + i) % 65'536);
      std::uint64_t at = 0;
      while (at < n) {
        at += ring.push(std::span<const float>(chunk).subspan(at, n - at));
        if (at < n) std::this_thread::yield();
      }
      next += n;
    }
  });
  std::vector<float> out(960);
  std::uint64_t expect = 0;
  bool in_order = true;
  while (expect < kTotal) {
    const std::uint64_t n = ring.pop(out);
    for (std::uint64_t i = 0; i < n; ++i) in_order = in_order && out[i] == static_cast<float>((expect + i) % 65'536);
    expect += n;
    if (n == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(ring.queued(), 0u);
}

TEST(Pacer, KeepsItsScheduleAndGivesUpAfterTenPeriods) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point(1h);
  pacer::Pacer pacer(20ms, t0);
  EXPECT_EQ(pacer.due(t0), (std::variant<pacer::Wait, pacer::Due>(pacer::Due{1, 0, 0})));
  EXPECT_EQ(pacer.due(t0 + 5ms), (std::variant<pacer::Wait, pacer::Due>(pacer::Wait{15ms})));
  // 3 whole periods late (next was t0 + 20 ms): 4 frames, the schedule kept.
  EXPECT_EQ(pacer.due(t0 + 85ms), (std::variant<pacer::Wait, pacer::Due>(pacer::Due{4, 3, 0})));
  EXPECT_EQ(pacer.due(t0 + 85ms), (std::variant<pacer::Wait, pacer::Due>(pacer::Wait{15ms})));
  // 50 periods behind: 10 frames, 9 late, 41 skipped, and the schedule restarts from now.
  const auto late = t0 + 100ms + 50 * 20ms;
  EXPECT_EQ(pacer.due(late), (std::variant<pacer::Wait, pacer::Due>(pacer::Due{10, 9, 41})));
  EXPECT_EQ(pacer.due(late), (std::variant<pacer::Wait, pacer::Due>(pacer::Wait{20ms})));
}

}  // namespace
}  // namespace orvex_voice_call::audio

namespace orvex_voice_call::audio_bridge {
namespace {

using orvex_testing::captured_log;

std::vector<std::uint8_t> bytes_of(const std::vector<float>& samples, std::size_t extra = 0) {
  std::vector<std::uint8_t> bytes(samples.size() * 4 + extra, 0x7f);
  std::memcpy(bytes.data(), samples.data(), samples.size() * 4);
  return bytes;
}

TEST(AudioBridge, MicrophoneBytesAreWholeSamplesToTheSinkOrDropped) {
  AudioBridge bridge;
  bridge.feed_mic(bytes_of({1.0F}));  // no sink: dropped
  std::vector<float> got;
  bridge.attach_mic([&](std::span<const float> samples) { got.insert(got.end(), samples.begin(), samples.end()); });
  bridge.feed_mic(bytes_of({0.5F, -0.25F}, 1));  // 9 bytes
  EXPECT_EQ(got, (std::vector<float>{0.5F, -0.25F}));
  bridge.feed_mic(std::vector<std::uint8_t>(3, 0x40));
  EXPECT_EQ(got.size(), 2u);
  // A sink replaced: the new one hears; detached: nobody does.
  std::vector<float> second;
  bridge.attach_mic([&](std::span<const float> samples) { second.insert(second.end(), samples.begin(), samples.end()); });
  bridge.feed_mic(bytes_of({0.75F}));
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(second, std::vector<float>{0.75F});
  bridge.detach_mic();
  bridge.feed_mic(bytes_of({0.75F}));
  EXPECT_EQ(second.size(), 1u);
}

TEST(AudioBridge, RouteMessagesReachTheRouteSink) {
  struct Case {
    const char* text;
    bool handled;
    std::vector<bool> holds;
    const char* log;
  };
  const Case cases[] = {
      {R"({"wmRoute":1,"hold":true,"why":"headphones"})", true, {true},
       "voice: the page's speaker is changing (headphones); playback held"},
      {R"({"wmRoute":1,"hold":false,"why":"x"})", true, {false}, "voice: the page's speaker is back (x); playback resumes"},
      {R"({"wmRoute":1})", true, {false}, "voice: the page's speaker is back (); playback resumes"},
      {R"({"wmRoute":1,"hold":"yes","why":7})", true, {false}, "voice: the page's speaker is back (); playback resumes"},
      {"wmRoute", false, {}, nullptr},
      {R"({"wmRoute":2,"hold":true})", false, {}, nullptr},
      {R"({"wmRoute":"1","hold":true})", false, {}, nullptr},
      {R"(["wmRoute",1])", false, {}, nullptr},
      {R"({"wmPlayback":1,"frames":3})", false, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AudioBridge bridge;
    std::vector<bool> holds;
    bridge.attach_route([&](bool hold) { holds.push_back(hold); });
    captured_log().take();
    EXPECT_EQ(bridge.route_control(c.text), c.handled);
    EXPECT_EQ(holds, c.holds);
    std::vector<std::string> lines;
    for (const auto& line : captured_log().take()) lines.push_back(line.text);
    EXPECT_EQ(lines, c.log != nullptr ? std::vector<std::string>{c.log} : std::vector<std::string>{});
  }
}

TEST(AudioBridge, RouteMessagesWithoutASinkAreStillHandled) {
  AudioBridge bridge;
  captured_log().take();
  EXPECT_TRUE(bridge.route_control(R"({"wmRoute":1,"hold":true})"));
  bridge.release_route();  // nothing attached: nothing to release
  EXPECT_TRUE(captured_log().take().empty());
  std::vector<bool> holds;
  bridge.attach_route([&](bool hold) { holds.push_back(hold); });
  bridge.release_route();
  bridge.detach_mic();  // takes the route sink too
  bridge.release_route();
  EXPECT_EQ(holds, std::vector<bool>{false});
}

TEST(AudioBridge, SpeakerFramesReachEverySubscriber) {
  AudioBridge bridge;
  bridge.send_out(Frame{1});  // nobody subscribed: dropped
  auto first = bridge.subscribe_out();
  auto second = bridge.subscribe_out();
  bridge.send_out(Frame{1, 2, 3});
  EXPECT_EQ(first.try_recv(), (Frame{1, 2, 3}));
  EXPECT_EQ(second.try_recv(), (Frame{1, 2, 3}));
  // A page that lags behind the 64 frames loses the oldest.
  for (std::uint8_t i = 0; i < 70; ++i) bridge.send_out(Frame{i});
  const auto lagged = first.try_recv();
  ASSERT_FALSE(lagged.has_value());
  EXPECT_EQ(lagged.error(), orvex_engine::BroadcastError::lagged(6));
  EXPECT_EQ(first.try_recv(), Frame{6});
}

}  // namespace
}  // namespace orvex_voice_call::audio_bridge

namespace orvex_voice_call::audio::webview {
namespace {

// The pump sends 3,840-byte frames to every page; queued audio arrives in order after the prime.
TEST(WebviewTransport, ThePumpSendsFramesOfQueuedAudio) {
  auto bridge = std::make_shared<audio_bridge::AudioBridge>();
  auto page = bridge->subscribe_out();
  auto transport = WebviewTransport::start(bridge);
  ASSERT_TRUE(transport->pumping());
  std::vector<float> reply(kPrimeSamples);
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = 0.25F + static_cast<float>(i % 7) / 100.0F;
  EXPECT_EQ(transport->play(reply), reply.size());
  std::vector<float> heard;
  while (heard.size() < reply.size()) {
    auto frame = page.recv_blocking();
    if (!frame) continue;  // lagged: the test thread was slow to read
    ASSERT_EQ(frame->size(), 3840u);
    std::vector<float> samples(960);
    std::memcpy(samples.data(), frame->data(), frame->size());
    if (heard.empty() && samples[959] == 0.0F) continue;  // still priming
    heard.insert(heard.end(), samples.begin(), samples.end());
  }
  EXPECT_FLOAT_EQ(heard[0], reply[0] / 48.0F);  // faded in
  EXPECT_EQ(std::vector<float>(heard.begin() + 48, heard.end()), std::vector<float>(reply.begin() + 48, reply.end()));
  transport.reset();  // stops and joins the pump
}

}  // namespace
}  // namespace orvex_voice_call::audio::webview
