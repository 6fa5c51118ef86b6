// A whole fast-lane turn beside the stream it is made of. The fast lane's model is a
// chat-completions server on 127.0.0.1 streaming a 2 KB reply of says in 50 deltas (no task);
// the turn stamps and records the heard text, builds the request, judges and files the reply.
// Each iteration also drains the same stream through the lane's provider alone. The iteration's
// time is the turn's; "ratio" is the summed turn time over the summed stream time, and
// "overhead_ms" the mean difference. The goal: ratio at most 1.2 and overhead under 5 ms.
//
// A second benchmark times a spoken turn from the chunk that completes its first sentence (the
// server holds the reply at a gate just before it) to that sentence reaching speech; the goal is
// a median under 1 ms.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "desktop/chat-lanes/fast_turn.h"
#include "desktop/chat-lanes/registry.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/scripted_server.h"

namespace {

namespace provenance = orvex_desktop_permissions::provenance;
using Clock = std::chrono::steady_clock;

std::string reply_text() {
  std::string text;
  while (text.size() < 2048 - 40) text += "<say>The notes say the release moves to Friday, after review.</say>";
  return text + "<stop/>";
}

// The reply in 50 deltas, then the usage.
orvex_testing::Reply streamed(const std::string& text) {
  std::vector<std::string> events;
  const std::size_t piece = (text.size() + 49) / 50;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    events.push_back(orvex_testing::sse_event(
        fmt::format(R"({{"choices":[{{"index":0,"delta":{{"content":{}}},"finish_reason":null}}]}})",
                    orvex_json::to_string(orvex_json::Value(text.substr(at, piece))))));
  }
  events.push_back(orvex_testing::sse_event(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"));
  events.push_back(orvex_testing::sse_event(R"({"choices":[],"usage":{"prompt_tokens":900,"completion_tokens":520}})"));
  events.push_back(orvex_testing::sse_done());
  return orvex_testing::sse_reply(events);
}

// The fast lane's environment: its model at the server, a registry of its own.
struct Lanes {
  Lanes() {
    env->set_registry(&registry);
    env->set_chat_completions_model(server.url("/v1"), clock);
  }
  ~Lanes() { engine.shutdown(); }

  orvex_engine::Engine engine{4};
  orvex_clock::ManualClock clock;
  orvex_testing::ScriptedServer server;
  orvex_chat_lanes::lanes::registry::Registry registry{std::make_shared<orvex_clock::ManualClock>()};
  std::shared_ptr<orvex_testing::FakeLanesCore> env = orvex_testing::FakeLanesCore::make(clock);
};

double since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void BM_FastTurnBesideItsStream(benchmark::State& state) {
  Lanes lanes;
  orvex_engine::Engine& engine = lanes.engine;
  orvex_clock::ManualClock& clock = lanes.clock;
  orvex_testing::ScriptedServer& server = lanes.server;
  std::shared_ptr<orvex_testing::FakeLanesCore>& env = lanes.env;
  const std::string text = reply_text();

  double turns = 0;
  double streams = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    server.reply(streamed(text));
    const Clock::time_point stream_began = Clock::now();
    auto made = env->model(orvex_chat_lanes::core::ModelRequest{
        .lane = orvex_settings::lanes::Lane::Fast, .attachments = {}, .sink = std::nullopt, .observer = nullptr});
    if (!made) {
      orvex_bench::fail(state, "no model");
      break;
    }
    const rurodi_model::model::Generated drained = orvex_engine::block_on(
        engine, (*made)->generate({}, "You answer.", "", {rurodi_model::model::UserMessage{"hi"}}, {}));
    const double stream = since(stream_began);
    if (!drained) {
      orvex_bench::fail(state, "the stream alone failed");
      break;
    }

    server.reply(streamed(text));
    const Clock::time_point turn_began = Clock::now();
    const orvex_chat::chat::TurnResult answered = orvex_engine::block_on(
        engine, orvex_chat_lanes::lanes::fast::turn(provenance::Origin::host(provenance::Surface::Chat), env,
                                                    "what do the notes say?",
                                                    orvex_telemetry::latency::Timeline::started_ms_ago(false, 0, clock),
                                                    orvex_chat_lanes::recall::Recalled{}, false, 0, 0));
    const double turn = since(turn_began);
    if (!answered || answered->find("failed") != nullptr) {
      orvex_bench::fail(state, "the turn failed");
      break;
    }
    turns += turn;
    streams += stream;
    state.SetIterationTime(turn);
    // The conversation grows by two messages a turn; keep it the size of one exchange.
    if (n % 50 == 0) env->chat().clear();
  }
  if (streams > 0) {
    state.counters["ratio"] = benchmark::Counter(turns / streams);
    state.counters["overhead_ms"] = benchmark::Counter((turns - streams) * 1000.0 / static_cast<double>(n));
  }
}
BENCHMARK(BM_FastTurnBesideItsStream)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_FirstSentenceToSpeech(benchmark::State& state) {
  Lanes lanes;
  orvex_engine::Engine& engine = lanes.engine;
  orvex_clock::ManualClock& clock = lanes.clock;
  orvex_testing::ScriptedServer& server = lanes.server;
  std::shared_ptr<orvex_testing::FakeLanesCore>& env = lanes.env;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Clock::time_point> spoken;
  env->set_on_said([&](const std::string&) {
    std::lock_guard lock(mu);
    if (!spoken) spoken = Clock::now();
    cv.notify_all();
  });
  const auto chunk = [](std::string_view text) {
    return orvex_testing::sse_event(fmt::format(R"({{"choices":[{{"index":0,"delta":{{"content":{}}},"finish_reason":null}}]}})",
                                                orvex_json::to_string(orvex_json::Value(text))));
  };
  std::uint64_t n = 0;
  std::vector<double> samples;
  for (auto _ : state) {
    orvex_testing::Gate gate;
    orvex_testing::Reply reply = orvex_testing::sse_reply({chunk("<say>The notes say the release")});
    reply.steps.push_back(orvex_testing::Step::wait(gate));
    reply.steps.push_back(orvex_testing::Step::write(chunk(" moves to Friday. After review")));
    reply.steps.push_back(orvex_testing::Step::write(chunk(" it ships.</say><stop/>")));
    reply.steps.push_back(orvex_testing::Step::write(orvex_testing::sse_done()));
    server.reply(std::move(reply));
    {
      std::lock_guard lock(mu);
      spoken.reset();
    }
    auto turning = orvex_engine::spawn(
        engine, orvex_chat_lanes::lanes::fast::turn(provenance::Origin::host(provenance::Surface::Voice), env, "news?",
                                                    orvex_telemetry::latency::Timeline::started_ms_ago(true, 0, clock),
                                                    orvex_chat_lanes::recall::Recalled{}, true, 0, 0));
    if (!gate.wait_reached()) {
      orvex_bench::fail(state, "the reply never reached its gate");
      break;
    }
    const Clock::time_point opened = Clock::now();
    gate.open();
    double took = 0;
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return spoken.has_value(); });
      took = std::chrono::duration<double>(*spoken - opened).count();
    }
    (void)turning.get();
    state.SetIterationTime(took);
    samples.push_back(took);
    if (++n % 50 == 0) env->chat().clear();
  }
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = benchmark::Counter(samples[samples.size() / 2] * 1e6);
  }
}
// A fixed count: the scripted server keeps every reply, and with it every gate.
BENCHMARK(BM_FirstSentenceToSpeech)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
