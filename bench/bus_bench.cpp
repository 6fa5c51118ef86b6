// Emitting one event on the bus: a terminal output chunk, the most frequent event, with no listener,
// with four listeners that hold their receivers without reading (the ring wraps; each send
// overwrites) and with four listener threads reading (each send wakes them), each with and without
// the UI page attached (the push serialises the event; the application here drops it). The
// benchmark's own copy of the event for each emit is included.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/host/app.h"
#include "desktop/host/events.h"

namespace {

struct DropApp final : orvex_host::app::App {
  bool emit_to(std::string_view, std::string_view, std::string_view payload) override {
    benchmark::DoNotOptimize(payload.data());
    return true;
  }
};

void BM_Emit(benchmark::State& state) {
  const auto listeners = static_cast<int>(state.range(0));
  const bool reading = state.range(1) != 0;
  const bool page = state.range(2) != 0;
  auto bus = std::make_unique<orvex_host::events::EventBus>();
  if (page) bus->attach_app(std::make_shared<DropApp>());
  std::vector<orvex_host::events::EventBus::Receiver> idle;
  std::vector<std::thread> threads;
  for (int i = 0; i < listeners && !reading; ++i) idle.push_back(bus->subscribe());
  for (int i = 0; i < listeners && reading; ++i) {
    threads.emplace_back([rx = bus->subscribe()]() mutable {
      // Reads until the bus goes; falling behind only skips events.
      for (;;) {
        auto got = rx.recv_blocking();
        if (!got && got.error().kind == orvex_engine::BroadcastError::Kind::closed) return;
      }
    });
  }
  const orvex_desktop_model::WmEvent event =
      orvex_desktop_model::events::TerminalOutput{"w12", std::string(80, 'x') + "\r\n", 42};
  for (auto _ : state) bus->emit(event);
  bus.reset();
  for (auto& t : threads) t.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Emit)
    ->ArgNames({"listeners", "reading", "page"})
    ->Args({0, 0, 0})
    ->Args({4, 0, 0})
    ->Args({4, 1, 0})
    ->Args({0, 0, 1})
    ->Args({4, 0, 1})
    ->Args({4, 1, 1})
    ->UseRealTime();

}  // namespace
