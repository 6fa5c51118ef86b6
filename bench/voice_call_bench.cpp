// A voice call's audio path: `Shared::render_into` of one 20 ms frame (goal: p99 < 20 us), the
// speaker pump's pacing to a loopback page over the command port (goal: mean interval within 2% of
// 20 ms, p99 <= 25 ms), `feed_mic` of 20 ms frames from one page beside a bare Beast receive of the
// same messages in the same run (goal: >= 0.8x), and `playback::say` of a 2,000-character reply
// with an instant voice (goals: first line handed to the call p99 < 5 ms; < 200 us of ordering per
// line), and a first sentence given to `say_for_turn` (as the chat's `say_soon` gives it) to the
// first frame with sound on the page's socket, instant voice (goal: <= the voice's own first-byte
// time + the 200 ms prime + 30 ms, same run).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bench/fail.h"
#include "bench/percentile.h"
#include "desktop/host/secrets.h"
#include "desktop/settings/store.h"
#include "desktop/shell/server/server.h"
#include "desktop/voice-call/audio.h"
#include "desktop/voice-call/audio_bridge.h"
#include "desktop/voice-call/audio_webview.h"
#include "desktop/voice-call/playback.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/audio_client.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

const std::string kToken = "bench-token-0123456789abcdef";

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void BM_RenderInto(benchmark::State& state) {
  orvex_voice_call::audio::Shared shared;
  std::vector<float> reply(orvex_voice_call::audio::kFrameSamples);
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<float>(i % 97) / 200.0F;
  std::vector<float> out(orvex_voice_call::audio::kFrameSamples);
  for (int i = 0; i < 20; ++i) shared.play(reply);
  shared.flush_prime();
  std::vector<double> us;
  for (auto _ : state) {
    shared.play(reply);
    const auto start = Clock::now();
    shared.render_into(out);
    us.push_back(micros(Clock::now() - start));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["p50_us"] = orvex_bench::percentile(us, 50);
  state.counters["p99_us"] = orvex_bench::percentile(us, 99);
}
BENCHMARK(BM_RenderInto);

// The real command server over a host that holds the bridge.
struct Port {
  Port() {
    host->put_state(bridge);
    auto bound = orvex_desktop::ws::bind(engine, 0);
    listener = std::make_unique<orvex_desktop::ws::Listener>(std::move(*bound));
    loop = orvex_engine::spawn(engine, orvex_desktop::ws::accept_connections(
                                           *listener, kToken, orvex_desktop::ws::Env{host, {}, {}}));
  }
  ~Port() {
    listener->stop();
    loop.get();
  }
  std::uint16_t port() const { return listener->port(); }
  // Opens `page` on the audio channel and waits until the bridge counts it as its one page.
  void open_page(benchmark::State& state, orvex_testing::WsClient& page) {
    if (page.open(port(), orvex_testing::audio_target(kToken))) orvex_bench::fail(state, "no audio channel");
    orvex_testing::eventually([&] { return bridge->pages() == 1; });
  }

  orvex_engine::Engine engine{4};
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  std::shared_ptr<orvex_voice_call::audio_bridge::AudioBridge> bridge =
      std::make_shared<orvex_voice_call::audio_bridge::AudioBridge>();
  std::unique_ptr<orvex_desktop::ws::Listener> listener;
  orvex_engine::JoinHandle<void> loop;
};

// The intervals between speaker frames as a page on the loopback receives them.
void BM_SpeakerPacing(benchmark::State& state) {
  Port port;
  for (auto _ : state) {
    orvex_testing::WsClient page;
    port.open_page(state, page);
    auto transport = orvex_voice_call::audio::webview::WebviewTransport::start(port.bridge);
    const auto frames = static_cast<std::size_t>(state.range(0)) * 50;
    std::vector<double> ms;
    auto last = Clock::now();
    for (std::size_t i = 0; i <= frames; ++i) {
      if (!page.read_binary()) break;
      const auto now = Clock::now();
      if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    }
    double sum = 0;
    for (const double v : ms) sum += v;
    state.counters["mean_ms"] = ms.empty() ? 0 : sum / static_cast<double>(ms.size());
    state.counters["p99_ms"] = orvex_bench::percentile(ms, 99);
    page.close();
  }
}
BENCHMARK(BM_SpeakerPacing)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr std::size_t kMicFrames = 2'000;

// 2,000 microphone frames of 3,840 bytes into the call's sink over the command port.
void BM_FeedMic(benchmark::State& state) {
  Port port;
  std::atomic<std::size_t> heard{0};
  port.bridge->attach_mic([&](std::span<const float> samples) { heard += samples.size(); });
  orvex_testing::WsClient page;
  if (page.open(port.port(), orvex_testing::audio_target(kToken))) {
    orvex_bench::fail(state, "no audio channel");
    return;
  }
  const std::string frame(3'840, '\x01');
  for (auto _ : state) {
    const std::size_t want = heard.load() + kMicFrames * 960;
    for (std::size_t i = 0; i < kMicFrames; ++i) page.send_binary(frame);
    while (heard.load() < want) std::this_thread::yield();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMicFrames * frame.size()));
  port.bridge->detach_mic();
  page.close();
}
BENCHMARK(BM_FeedMic)->UseRealTime();

// The same messages read by a bare Beast WebSocket server on a thread of its own.
void BM_BareBeastReceive(benchmark::State& state) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::atomic<std::size_t> received{0};
  std::thread server([&] {
    tcp::socket socket = acceptor.accept();
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept();
    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      ws.read(buffer, ec);
      if (ec) return;
      received += buffer.size() / 4;
      buffer.consume(buffer.size());
    }
  });
  orvex_testing::WsClient page;
  if (page.open(acceptor.local_endpoint().port(), "/")) {
    orvex_bench::fail(state, "no server");
    server.join();
    return;
  }
  const std::string frame(3'840, '\x01');
  for (auto _ : state) {
    const std::size_t want = received.load() + kMicFrames * 960;
    for (std::size_t i = 0; i < kMicFrames; ++i) page.send_binary(frame);
    while (received.load() < want) std::this_thread::yield();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMicFrames * frame.size()));
  page.close();
  server.join();
}
BENCHMARK(BM_BareBeastReceive)->UseRealTime();

// A voice that answers each line at once with audio in one chunk (100 ms unless told), noting when
// it was asked: its first byte is there at that instant.
class InstantTts final : public orvex_speech::providers::Tts {
 public:
  explicit InstantTts(std::size_t bytes = 4'800) : bytes_(bytes) {}
  std::uint32_t sample_rate() const override { return 24'000; }
  orvex_engine::Task<orvex_speech::cloud::Result<orvex_speech::providers::PcmStream>> synth_stream(std::string) override {
    asked.store(Clock::now());
    auto channel = std::make_shared<orvex_speech::providers::PcmStream::Channel>(4);
    channel->try_send(orvex_speech::cloud::Result<std::string>(std::string(bytes_, '\x10')));
    channel->close();
    co_return orvex_speech::providers::PcmStream(channel);
  }
  orvex_engine::Task<orvex_speech::cloud::Result<std::string>> synth(std::string) override { co_return std::string(); }

  std::atomic<Clock::time_point> asked{};

 private:
  std::size_t bytes_;
};

// The call up, as playback sees it: never stopped, never late (no re-prime), nothing capped; what
// it does with a line's audio is the subclass's.
class BenchCall : public orvex_voice_call::playback::CallSide, public orvex_voice_call::playback::LiveCall {
 public:
  std::uint64_t epoch() override { return 1; }
  bool is_stopped(std::uint64_t) override { return false; }
  bool with_call(const std::function<void(LiveCall&)>& with) override {
    std::lock_guard lock(mu_);
    with(*this);
    return true;
  }
  void speech_failed(const orvex_wm_types::error::ApiError&) override {}
  void queue_skipped(std::uint64_t, std::uint64_t, std::uint64_t) override {}
  void clip(bool, float) override {}
  std::vector<float> cap_silence(std::vector<float> samples) override { return samples; }
  float banked_ms() override { return 1e9F; }
  std::shared_ptr<std::atomic<std::int64_t>> lines_in_flight() override { return in_flight_; }

 private:
  std::mutex mu_;
  std::shared_ptr<std::atomic<std::int64_t>> in_flight_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

// Notes when the first and the last line were handed over.
class CountingCall final : public BenchCall {
 public:
  void say(std::vector<float>) override {
    const int n = handed.fetch_add(1);
    if (n == 0) first = Clock::now();
    last = Clock::now();
  }
  orvex_voice_call::audio::AudioTransport& transport() override { return *transport_; }

  std::atomic<int> handed{0};
  Clock::time_point first, last;
  orvex_voice_call::audio::AudioTransport* transport_ = nullptr;
};

// An empty settings file in a folder of its own, loaded as the program loads it.
struct EmptySettings {
  explicit EmptySettings(const char* folder) : dir(folder) {
    orvex_testing::write_file(dir.path() / "settings.json", "{}");
    store = std::move(*orvex_settings::settings::SettingsStore::load(dir.path() / "settings.json", secrets));
  }
  orvex_testing::TempDir dir;
  orvex_host::secrets::Secrets secrets{dir.path() / "secrets.json", std::nullopt, nullptr};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store;
};

orvex_engine::Task<void> say_from_task(std::shared_ptr<orvex_host::host::Host> host,
                                       const orvex_voice_call::playback::Env* env, const std::string* text) {
  orvex_voice_call::playback::say(host, *env, *text, nullptr);
  co_return;
}

void BM_SayReply(benchmark::State& state) {
  EmptySettings settings("orvex-bench-say");
  auto host = orvex_testing::FakeHost::make();
  host->set_settings(settings.store.get());
  orvex_engine::Engine engine(4);
  std::string reply;
  while (reply.size() < 2'000) reply += "This is one sentence of a long spoken reply, long enough to be a line. ";
  const std::size_t lines = orvex_voice_call::playback::cut_lines(reply).size();
  std::vector<double> first_ms, per_line_us;
  for (auto _ : state) {
    auto call = std::make_shared<CountingCall>();
    orvex_voice_call::playback::Env env;
    env.calls = call;
    env.voices.cloud = [](const orvex_settings::voice::VoiceSettings&) {
      return std::make_shared<InstantTts>();
    };
    const auto start = Clock::now();
    orvex_engine::block_on(engine, say_from_task(host, &env, &reply));
    while (call->handed.load() < static_cast<int>(lines)) std::this_thread::yield();
    first_ms.push_back(std::chrono::duration<double, std::milli>(call->first - start).count());
    per_line_us.push_back(micros(call->last - start) / static_cast<double>(lines));
    // Every line passes its turn before the next reply (and before the engine goes).
    while (orvex_voice_call::playback::now_speaking() != orvex_voice_call::playback::next_ticket()) {
      std::this_thread::yield();
    }
  }
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["first_p99_ms"] = orvex_bench::percentile(first_ms, 99);
  state.counters["per_line_us"] = orvex_bench::percentile(per_line_us, 50);
}
BENCHMARK(BM_SayReply)->Unit(benchmark::kMillisecond)->UseRealTime();

// The call up for the sentence: its audio goes straight into a real transport whose pump feeds the
// page over the command port, as the call's listening loop tops the transport up.
class TransportCall final : public BenchCall {
 public:
  explicit TransportCall(orvex_voice_call::audio::AudioTransport& transport) : transport_(transport) {}
  void say(std::vector<float> samples) override { (void)transport_.play(samples); }
  orvex_voice_call::audio::AudioTransport& transport() override { return transport_; }

 private:
  orvex_voice_call::audio::AudioTransport& transport_;
};

bool has_sound(const std::string& frame) {
  std::vector<float> samples(frame.size() / sizeof(float));
  std::memcpy(samples.data(), frame.data(), samples.size() * sizeof(float));
  for (const float s : samples) {
    if (s > 0.01F || s < -0.01F) return true;
  }
  return false;
}

orvex_engine::Task<void> say_soon_from_task(std::shared_ptr<orvex_host::host::Host> host, const std::string* text) {
  orvex_voice_call::playback::say_for_turn(host, *text, nullptr);
  co_return;
}

// One sentence of the chat's reply to the first frame with sound that reaches the page: the voice
// answers at once with 500 ms of audio, more than the 200 ms prime, so the prime releases on it.
void BM_SaySoonToFirstSound(benchmark::State& state) {
  EmptySettings settings("orvex-bench-say-soon");
  Port port;
  port.host->set_settings(settings.store.get());
  orvex_testing::WsClient page;
  port.open_page(state, page);
  auto transport = orvex_voice_call::audio::webview::WebviewTransport::start(port.bridge);
  auto tts = std::make_shared<InstantTts>(24'000);
  orvex_voice_call::playback::Env env;
  env.calls = std::make_shared<TransportCall>(*transport);
  env.voices.local = {};  // the cloud's voice alone
  env.voices.cloud = [tts](const orvex_settings::voice::VoiceSettings&) { return tts; };
  port.host->put_state(env);
  const std::string sentence = "Here is the first sentence of the reply.";
  std::vector<double> sound_ms, first_byte_ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    orvex_engine::block_on(port.engine, say_soon_from_task(port.host, &sentence));
    for (;;) {
      auto frame = page.read_binary();
      if (!frame) orvex_bench::fail(state, "the page lost the audio channel");
      if (has_sound(*frame)) break;
    }
    sound_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    first_byte_ms.push_back(std::chrono::duration<double, std::milli>(tts->asked.load() - start).count());
    // The rest of the line is dropped and the transport primes again, as for the next reply; the
    // page reads on until the sound has stopped.
    state.PauseTiming();
    while (orvex_voice_call::playback::now_speaking() != orvex_voice_call::playback::next_ticket()) {
      std::this_thread::yield();
    }
    transport->drop_queued();
    for (int quiet = 0; quiet < 3;) {
      auto frame = page.read_binary();
      if (!frame) orvex_bench::fail(state, "the page lost the audio channel");
      quiet = has_sound(*frame) ? 0 : quiet + 1;
    }
    state.ResumeTiming();
  }
  const double first_byte_p99 = orvex_bench::percentile(first_byte_ms, 99);
  state.counters["first_sound_p50_ms"] = orvex_bench::percentile(sound_ms, 50);
  state.counters["first_sound_p99_ms"] = orvex_bench::percentile(sound_ms, 99);
  state.counters["voice_first_byte_p99_ms"] = first_byte_p99;
  state.counters["goal_ms"] = first_byte_p99 + 200 + 30;
  page.close();
}
BENCHMARK(BM_SaySoonToFirstSound)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
