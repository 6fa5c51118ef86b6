// A spoken conversation's parts on the audio path and in its reports:
// - `LiveStt::tick` on a frame that sends no pass (a pass already runs), each call timed: goal p99
//   under 5 µs;
// - `voice_load::report` over 64 turn records as the latency log keeps them: goal under 1 ms;
// - `wake_turn::gate` of a 30-word turn with capture off, each call timed: goal p99 under 200 µs;
// - one round of a call's listening loop on a loud voiced frame, turn taking included, timed from
//   round to round while the page's frames keep coming: goal p99 under 1.5 ms;
// - the end of a turn (the frame after which turn taking ends it) to the first non-silent speaker
//   frame the pages are sent, with the cloud transcription and speech at a scripted server and a
//   chat that answers at once, beside the two services' own reply times measured alone: goal p50
//   and p95 over 30 turns at most those plus the 200 ms prime plus 50 ms.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/settings/store.h"
#include "desktop/speech/live_stt.h"
#include "desktop/speech/wake_turn.h"
#include "desktop/telemetry/latency_voice_load.h"
#include "desktop/speech/providers.h"
#include "desktop/voice-call/call.h"
#include "desktop/voice-call/playback.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/process_engine.h"
#include "libs/testing/scripted_mic.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/spoken.h"

namespace {

namespace live_stt = orvex_speech::live_stt;

void BM_LiveTickWithoutASend(benchmark::State& state) {
  // A pass that runs until the end of the arm, so that every tick only looks and returns.
  std::mutex mu;
  std::condition_variable done;
  bool running = false;
  bool finished = false;
  auto live = live_stt::LiveStt::start(
      [&](std::span<const float>) -> std::expected<std::string, std::string> {
        std::unique_lock lock(mu);
        running = true;
        done.notify_all();
        done.wait(lock, [&] { return finished; });
        return std::string();
      },
      48000);
  std::vector<float> audio(48000 * 5, 0.1f);
  live->tick(orvex_speech::turn_taking::Hearing{.audio = audio, .turn = 1, .voiced_length = audio.size(), .pause_ms = 0});
  {
    std::unique_lock lock(mu);
    if (!done.wait_for(lock, std::chrono::seconds(20), [&] { return running; })) {
      orvex_bench::fail(state, "the first pass did not start");
    }
  }
  std::vector<double> micros;
  micros.reserve(1 << 20);
  std::uint64_t length = 96000;
  for (auto _ : state) {
    length = length + 960 < audio.size() ? length + 960 : 96000;
    const auto start = std::chrono::steady_clock::now();
    live->tick(orvex_speech::turn_taking::Hearing{.audio = std::span<const float>(audio.data(), length), .turn = 1, .voiced_length = length,
                                 .pause_ms = 0});
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["p99_us"] = orvex_bench::percentile(micros, 99);
  {
    std::lock_guard lock(mu);
    finished = true;
  }
  done.notify_all();
}
BENCHMARK(BM_LiveTickWithoutASend);

// 64 turn records of the voice surface, half of them contended, with every stage of a reply.
std::vector<orvex_json::Value> turn_records() {
  std::vector<orvex_json::Value> out;
  for (int i = 0; i < 64; ++i) {
    const std::string ms = std::to_string(800 + i * 7);
    auto v = orvex_json::read(
        R"({"surface":"voice","disposition":")" + std::string(i % 5 == 0 ? "stopped" : "answered") +
        R"(","stages":[{"stage":"speech.end","atMs":0},{"stage":"turn.end","atMs":40},{"stage":"stt.start","atMs":45},)"
        R"({"stage":"stt.done","atMs":210},{"stage":"model.request","atMs":230},{"stage":"model.firstToken","atMs":480},)"
        R"({"stage":"tts.request","atMs":560},{"stage":"tts.firstAudio","atMs":700},{"stage":"playback.start","atMs":)" +
        ms + R"(}],"facts":{"sttLive":")" + (i % 3 == 0 ? "miss" : "hit") +
        R"(","sttLiveShare":0.9,"emptyTranscript":false,"contention":{"contended":)" + (i % 2 == 0 ? "true" : "false") +
        "}}}");
    out.push_back(std::move(*v));
  }
  return out;
}

void BM_VoiceLoadReport64(benchmark::State& state) {
  const std::vector<orvex_json::Value> records = turn_records();
  for (auto _ : state) benchmark::DoNotOptimize(orvex_telemetry::latency::voice_load::report(records));
}
BENCHMARK(BM_VoiceLoadReport64)->Unit(benchmark::kMicrosecond);

void BM_WakeGate30Words(benchmark::State& state) {
  ::unsetenv("ORVEX_VOICE_CAPTURE");
  orvex_testing::TempDir dir("orvex-bench-wake-gate");
  auto settings = orvex_settings::settings::SettingsStore::empty(dir.path() / "settings.json");
  auto host = orvex_testing::FakeHost::make();
  host->set_settings(settings.get());
  orvex_speech::health::VoiceHealth health;
  auto log = health.begin(1, 1000);
  const orvex_speech::wake_turn::HeardTurn turn{.stt = "hosted", .audio = std::string(32'000, '\0'), .start = {}, .rate = 16000};
  std::string text;
  for (int i = 0; i < 30; ++i) text += (i == 0 ? "" : " ") + std::string(i % 2 == 0 ? "please" : "open") + std::to_string(i);
  std::vector<double> micros;
  for (auto _ : state) {
    auto timeline = orvex_telemetry::latency::Timeline::started_ms_ago(true, 0);
    const auto start = std::chrono::steady_clock::now();
    auto passed = orvex_speech::wake_turn::gate(*host, false, text, turn, timeline, *log);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!passed) orvex_bench::fail(state, "the turn was not passed on");
  }
  state.counters["p99_us"] = orvex_bench::percentile(micros, 99);
}
BENCHMARK(BM_WakeGate30Words)->Unit(benchmark::kMicrosecond);

// A chat whose model answers at once: with a host, the answer goes straight to call playback.
class AnsweringChat final : public orvex_voice_call::CallChat {
 public:
  std::weak_ptr<orvex_host::host::Host> host;
  void say(std::string) override {}
  std::uint64_t epoch() override { return 0; }
  bool is_stopped(std::uint64_t) override { return false; }
  void stop() override {}
  bool turn_running() override { return false; }
  orvex_engine::Task<std::expected<void, orvex_wm_types::error::ApiError>> send_spoken(
      std::string, std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) override {
    if (auto held = host.lock()) orvex_voice_call::playback::say_for_turn(held, "It is noon.", std::move(timeline));
    co_return std::expected<void, orvex_wm_types::error::ApiError>{};
  }
};

// A transcriber that hears nothing, at once: the turns that end in the run cost no network.
class DeafStt final : public orvex_speech::providers::Stt {
 public:
  orvex_engine::Task<orvex_speech::providers::Result<std::string>> transcribe(
      orvex_host::host::Host&, orvex_wm_types::args::voice::Audio) override {
    co_return std::string();
  }
};

void BM_ListenRoundLoudFrame(benchmark::State& state) {
  orvex_testing::process_engine();
  orvex_testing::TempDir dir("orvex-bench-listen");
  auto settings = orvex_settings::settings::SettingsStore::empty(dir.path() / "settings.json");
  auto host = orvex_testing::FakeHost::make();
  host->set_settings(settings.get());
  orvex_voice_call::call::Listening listening;
  listening.transcriber = [](bool) { return std::make_shared<DeafStt>(); };
  auto calls = std::make_shared<orvex_voice_call::Calls>(std::make_shared<AnsweringChat>(),
                                                         std::make_shared<orvex_voice_call::audio_bridge::AudioBridge>(),
                                                         std::make_shared<orvex_speech::health::VoiceHealth>(),
                                                         std::move(listening));
  host->put_state(calls);

  // A voiced frame: a 150 Hz buzz with its harmonics, loud.
  std::vector<float> frame(1024);
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const double t = static_cast<double>(i) / 48'000.0;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2.0 * std::numbers::pi * 150.0 * h * t) / h;
    frame[i] = static_cast<float>(0.3 * v);
  }
  std::vector<std::uint8_t> bytes(frame.size() * sizeof(float));
  std::memcpy(bytes.data(), frame.data(), bytes.size());

  const std::size_t rounds = static_cast<std::size_t>(state.range(0));
  std::mutex mu;
  std::condition_variable done;
  std::vector<double> micros;
  micros.reserve(rounds);
  std::vector<double> cpu_micros;  // the loop thread's own time, without the machine's other work
  cpu_micros.reserve(rounds);
  std::chrono::steady_clock::time_point last{};
  double last_cpu = 0;
  auto thread_cpu_us = [] {
    timespec at{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) * 1e6 + static_cast<double>(at.tv_nsec) / 1e3;
  };
  std::atomic<bool> measuring{false};
  auto bridge = calls->bridge();
  orvex_voice_call::call::round_hook = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (!measuring.load()) return;
    std::lock_guard lock(mu);
    const double cpu = thread_cpu_us();
    if (last != std::chrono::steady_clock::time_point{}) {
      micros.push_back(std::chrono::duration<double, std::micro>(now - last).count());
      cpu_micros.push_back(cpu - last_cpu);
    }
    if (micros.size() >= rounds) {
      measuring.store(false);
      done.notify_all();
      return;
    }
    bridge->feed_mic(bytes);
    last = std::chrono::steady_clock::now();
    last_cpu = thread_cpu_us();
  };
  if (!calls->start(*host)) orvex_bench::fail(state, "the call did not start");
  for (auto _ : state) {
    measuring.store(true);
    std::unique_lock lock(mu);
    if (!done.wait_for(lock, std::chrono::seconds(120), [&] { return micros.size() >= rounds; })) {
      orvex_bench::fail(state, "the listening loop stopped taking frames");
    }
  }
  orvex_voice_call::call::round_hook = nullptr;
  calls->take().reset();
  state.counters["p99_us"] = orvex_bench::percentile(micros, 99);
  state.counters["p50_us"] = orvex_bench::percentile(micros, 50);
  state.counters["cpu_p99_us"] = orvex_bench::percentile(cpu_micros, 99);
}
void BM_TurnEndToFirstSoundCloud(benchmark::State& state) {
  orvex_engine::Engine* engine = &orvex_testing::process_engine();
  orvex_testing::TempDir dir("orvex-bench-turn-end");
  orvex_testing::ScriptedServer service;
  const std::string pcm = orvex_testing::tone_pcm16(300, 0.4);
  service.always("POST", "/v1/audio/transcriptions", orvex_testing::json_reply(200, R"({"text":"What time is it?"})"));
  service.always("POST", "/v1/audio/speech", {.steps = {orvex_testing::Step::write(pcm)}});
  ::setenv("ORVEX_SPEECH_BASE_URL", service.url("/v1").c_str(), 1);
  ::setenv("OPENAI_API_KEY", "sk-bench-environment-key-123", 1);
  ::unsetenv("OPENAI_REALTIME_API_KEY");
  ::setenv("VAVOVEZ_ER_CREDENTIALS", (dir.path() / "credentials.json").c_str(), 1);
  auto settings = orvex_settings::settings::SettingsStore::empty(dir.path() / "settings.json");
  auto host = orvex_testing::FakeHost::make();
  host->set_settings(settings.get());
  auto chat = std::make_shared<AnsweringChat>();
  chat->host = host;
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  orvex_voice_call::call::Listening listening;
  listening.clock = clock;
  auto calls = std::make_shared<orvex_voice_call::Calls>(chat, std::make_shared<orvex_voice_call::audio_bridge::AudioBridge>(),
                                                         std::make_shared<orvex_speech::health::VoiceHealth>(),
                                                         std::move(listening));
  orvex_voice_call::playback::Env env{
      .calls = calls,
      .voices = {.local = {}, .cloud = orvex_voice_call::playback::Voices::installed().cloud},  // the cloud's alone
      .clock = std::make_shared<orvex_clock::SystemClock>()};
  host->put_state(calls);
  host->put_state(env);

  // The two services alone, in the same run.
  std::vector<double> alone_ms;
  for (int i = 0; i < 10; ++i) {
    const auto start = std::chrono::steady_clock::now();
    orvex_speech::providers::OpenAiStt stt;
    orvex_wm_types::args::voice::Audio audio;
    audio.base64 = "AAAAAA==";
    audio.sample_rate = 16'000;
    auto heard = orvex_engine::block_on(*engine, stt.transcribe(*host, std::move(audio)));
    orvex_speech::providers::OpenAiTts tts(settings->get()->voice);
    auto stream = orvex_engine::block_on(*engine, tts.synth_stream("It is noon."));
    if (!heard || !stream) orvex_bench::fail(state, "the scripted speech service did not answer");
    auto first = orvex_engine::block_on(*engine, stream->next());
    if (!first || !*first) orvex_bench::fail(state, "the scripted speech gave no audio");
    alone_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }

  const std::vector<float> words = orvex_testing::spoken_at_48k("what time is it");
  if (words.empty()) orvex_bench::fail(state, "espeak-ng and sox make the speech");
  std::mutex mu;
  std::condition_variable changed;
  orvex_testing::ScriptedMic mic;
  std::chrono::steady_clock::time_point last_fed{};
  std::optional<std::chrono::steady_clock::time_point> loud_at;
  std::atomic<bool> stop{false};
  // Every round is counted and told, so that the bench knows when the round that took a frame has
  // finished (the next one has begun): turn taking has then decided on that frame. While `pad` is
  // set the page sends silence whenever the script has nothing else, as it does during a reply.
  std::uint64_t rounds = 0;    // under mu
  std::uint64_t taken_in = 0;  // the round that took the latest frame, under mu
  std::atomic<bool> pad{false};
  auto bridge = calls->bridge();
  orvex_voice_call::call::round_hook = [&] {
    std::lock_guard lock(mu);
    ++rounds;
    if (pad.load() && mic.empty()) mic.feed_silence(1024);
    if (mic.round([&](std::span<const std::uint8_t> bytes) { bridge->feed_mic(bytes); }, *clock)) {
      taken_in = rounds;
      last_fed = std::chrono::steady_clock::now();
    }
    changed.notify_all();
  };
  auto out = bridge->subscribe_out();
  std::thread page([&] {
    while (!stop.load()) {
      auto frame = out.recv_blocking();
      if (!frame) {
        if (frame.error().kind == orvex_engine::BroadcastError::Kind::closed) return;
        continue;
      }
      const std::string_view bytes(reinterpret_cast<const char*>(frame->data()), frame->size());
      if (orvex_testing::frame_loudness(bytes) > 0.01F) {
        std::lock_guard lock(mu);
        if (!loud_at) loud_at = std::chrono::steady_clock::now();
        changed.notify_all();
      }
    }
  });
  if (!calls->start(*host)) orvex_bench::fail(state, "the call did not start");
  auto wait_for = [&](auto&& condition) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(30), condition);
  };
  // Every frame fed has been taken and its round has finished.
  auto decided = [&] { return mic.empty() && rounds > taken_in; };
  auto turns_started = [&] {
    std::shared_ptr<orvex_speech::health::SessionLog> log;
    {
      std::lock_guard lock(calls->current_mu());
      log = calls->current()->parts().log;
    }
    const orvex_json::Value seen = log->snapshot(orvex_speech::health::now_ms(*clock));
    const orvex_json::Value* counts = seen.find("counts");
    const orvex_json::Value* n = counts != nullptr ? counts->find("turnsStarted") : nullptr;
    return n != nullptr ? n->to_u64().value_or(0) : 0;
  };
  auto played_out = [&] {
    if (calls->display().doing != "listening") return false;
    std::lock_guard lock(calls->current_mu());
    return !calls->current()->parts().speaking->load() && calls->current()->transport().queued() == 0;
  };

  std::vector<double> turn_ms;
  for (auto _ : state) {
    for (std::size_t turn = 0; turn < static_cast<std::size_t>(state.range(0)); ++turn) {
      {
        std::lock_guard lock(mu);
        mic.feed(words);
        loud_at.reset();
      }
      if (!wait_for(decided)) orvex_bench::fail(state, "the loop stopped taking frames");
      // The pause, frame by frame, until turn taking ends the turn: a turn is handed off in the
      // round that took its last frame, so once that round is over the log counts it or not.
      const std::uint64_t turns_before = turns_started();
      std::chrono::steady_clock::time_point ended{};
      for (int frame = 0; frame < 200; ++frame) {
        {
          std::lock_guard lock(mu);
          mic.feed_silence(1024);
        }
        if (!wait_for(decided)) orvex_bench::fail(state, "the loop stopped taking frames");
        if (turns_started() != turns_before) {
          std::lock_guard lock(mu);
          ended = last_fed;
          break;
        }
      }
      if (ended == std::chrono::steady_clock::time_point{}) orvex_bench::fail(state, "the turn did not end");
      if (!wait_for([&] { return loud_at.has_value(); })) orvex_bench::fail(state, "no reply reached the speaker");
      {
        std::lock_guard lock(mu);
        turn_ms.push_back(std::chrono::duration<double, std::milli>(*loud_at - ended).count());
      }
      // The reply plays out while the page keeps sending silence; the call listens again.
      pad.store(true);
      if (!wait_for(played_out)) orvex_bench::fail(state, "the reply did not play out");
      pad.store(false);
      if (!wait_for(decided)) orvex_bench::fail(state, "the loop stopped taking frames");
    }
  }
  orvex_voice_call::call::round_hook = nullptr;
  stop.store(true);
  bridge->send_out({});
  page.join();
  calls->take().reset();
  const double alone = orvex_bench::percentile(alone_ms, 50);
  const double p50 = orvex_bench::percentile(turn_ms, 50);
  const double p95 = orvex_bench::percentile(turn_ms, 95);
  state.counters["services_alone_ms"] = alone;
  state.counters["p50_ms"] = p50;
  state.counters["p95_ms"] = p95;
  state.counters["goal_ms"] = alone + 200.0 + 50.0;
}
BENCHMARK(BM_TurnEndToFirstSoundCloud)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ListenRoundLoudFrame)->Arg(20'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
