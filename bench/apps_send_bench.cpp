// A package request's round trip without an isolate: `RunningApp::send` from a task to a thread
// that reads the request queue and answers through the pending map, as the isolate's pump and
// reply op do. Each send is timed on its own; p50 and p99 in microseconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "desktop/apps/running.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"

namespace {

using namespace orvex_apps::running;

constexpr int kBatch = 1000;

void BM_SendRoundTrip(benchmark::State& state) {
  orvex_engine::Engine engine(2);
  auto [sender, receiver] = request_queue();
  auto pending = std::make_shared<Pending>();
  AppManifest manifest;
  manifest.id = "notes";
  auto app = std::make_shared<RunningApp>(manifest, std::nullopt, std::move(sender), pending, std::nullopt,
                                          std::make_shared<orvex_clock::SystemClock>());
  std::thread isolate([&receiver, pending] {
    while (std::optional<AppRequest> request = receiver.recv()) {
      pending->complete(request->id, Reply(request->payload));
    }
  });
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(kBatch) * 64);
  for (auto _ : state) {
    orvex_engine::block_on(engine, [](RunningApp& app, std::vector<double>& us) -> orvex_engine::Task<void> {
      for (int i = 0; i < kBatch; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto answer = co_await app.send("command", "add", orvex_json::Value(static_cast<double>(i)), std::nullopt);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(answer);
      }
    }(*app, us));
  }
  receiver.close();
  isolate.join();
  state.counters["p50_us"] = orvex_bench::percentile(us, 50);
  state.counters["p99_us"] = orvex_bench::percentile(us, 99);
}
BENCHMARK(BM_SendRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
