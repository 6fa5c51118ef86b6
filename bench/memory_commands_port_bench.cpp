// `memory.searchTurns` over the command port of the real program, whose live conversation holds
// 10,000 turns (a person's message and a reply each), beside the same search through
// `wires::dispatch_on` in process on the same memory, and one `system.ping` over the same port.
// The in-process side runs on the profile before the program starts (the program then holds the
// profile's writer lease). The goal: the port's p99 within 1.5× the in-process p99 plus a ping's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/fail.h"
#include "bench/memory_profile.h"
#include "bench/percentile.h"
#include "bench/program_port.h"
#include "desktop/memory-engine/wires.h"

namespace {

namespace wires = orvex_memory_engine::wires;
namespace program_port = orvex_bench::program_port;

constexpr int kTurns = 10'000;
constexpr int kSearches = 200;

std::string query(int i) { return "boats " + std::to_string((i * 37) % (2 * kTurns)); }

// The in-process searches' times, on the memory root `root`.
std::vector<double> searched_in_process(const std::filesystem::path& root) {
  orvex_engine::Engine engine{2, 2};
  auto opened = orvex_bench::memory_profile::open_engine(engine, root);
  if (!opened) throw std::runtime_error(opened.error());
  auto live = orvex_engine::block_on(engine, opened->memory->live_conversation(memory_service::memory::Memory::ContinueOrNew{}));
  if (!live) throw std::runtime_error(live.error().to_string());
  const auto search = [&](int i) {
    const wires::Ctx ctx{wires::Person{}, true, false};
    orvex_json::Value args(orvex_json::Object{{"query", orvex_json::Value(query(i))}});
    auto answer = orvex_engine::block_on(engine, wires::dispatch_on(ctx, &*opened, "memory.searchTurns",
                                                                    std::move(args), live->id));
    if (!answer) throw std::runtime_error(answer.error().message);
  };
  search(0);  // the first search after a fold indexes the turns
  std::vector<double> ms;
  for (int i = 1; i <= kSearches; ++i) {
    const auto start = std::chrono::steady_clock::now();
    search(i);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return ms;
}

void BM_SearchTurnsOverThePort(benchmark::State& state) {
  std::vector<double> in_process;
  std::string failed;
  const auto prepare = [&](const std::filesystem::path& home) {
    try {
      const auto root = home / ".orvex-desktop";
      {
        orvex_engine::Engine engine{2, 2};
        (void)orvex_bench::memory_profile::make(engine, root, 1, 2 * kTurns);
      }
      orvex_bench::memory_profile::until_free(root);
      in_process = searched_in_process(root);
      orvex_bench::memory_profile::until_free(root);
    } catch (const std::exception& e) {
      failed = e.what();
    }
  };
  program_port::Program program("orvex-memory-commands-port-bench", {}, false, prepare);
  if (!failed.empty()) orvex_bench::fail(state, failed);
  const auto port = program.port();
  if (!port) orvex_bench::fail(state, "the program did not open its port");
  program_port::Client client(*port);
  const std::string first = R"({"query":)" + orvex_json::quoted(query(0)) + "}";
  if (!program_port::Client::succeeded(client.call("memory.searchTurns", first).first)) {
    orvex_bench::fail(state, "memory.searchTurns did not answer over the port");
  }
  std::vector<double> over_port, ping;
  int i = 0;
  for (auto _ : state) {
    ++i;
    const auto [pinged, ping_ms] = client.call("system.ping", "{}");
    const auto [found, search_ms] = client.call("memory.searchTurns", R"({"query":)" + orvex_json::quoted(query(i)) + "}");
    if (!program_port::Client::succeeded(pinged) || !program_port::Client::succeeded(found)) {
      orvex_bench::fail(state, "a call over the port failed");
    }
    ping.push_back(ping_ms.count());
    over_port.push_back(search_ms.count());
  }
  const double port_p99 = orvex_bench::p99(over_port);
  const double budget = orvex_bench::p99(in_process) + orvex_bench::p99(ping);
  orvex_bench::report_ms(state, "port_", over_port);
  orvex_bench::report_ms(state, "in_process_", in_process);
  orvex_bench::report_ms(state, "ping_", ping);
  state.counters["ratio_p99"] = budget > 0 ? port_p99 / budget : 0;
}
BENCHMARK(BM_SearchTurnsOverThePort)->Iterations(kSearches)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
