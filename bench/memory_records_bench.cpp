// The memory's records: reading and writing 100,000 stored messages (usage maps, lookups) beside
// reading and writing the same text as a plain JSON value; tokenizing 1 MiB of mixed text beside
// lower-casing it alone; making identifiers; comparing two 64-byte viewer handles.
// Goals: records ≤ 2× the plain read and write; tokenize ≤ 3× the lower-casing; new_id p99 < 2 µs;
// same_viewer < 1 µs. The ratios are timed in one iteration each (paired.h) and given as counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "bench/percentile.h"
#include "bench/typed_json.h"
#include "libs/ai/memory-domain/audience.h"
#include "libs/ai/memory-domain/ids.h"
#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-domain/text.h"
#include "libs/platform/json/json.h"
#include "libs/platform/text/lower_case.h"

namespace {

using memory_domain::models::Message;
using memory_domain::models::Speaker;

const std::string& messages_text() {
  static const std::string text = [] {
    std::vector<Message> messages;
    messages.reserve(100'000);
    for (int i = 0; i < 100'000; ++i) {
      Message m = Message::create("conv_" + std::to_string(i / 50), i % 2 ? Speaker::Assistant : Speaker::User,
                                  "Message number " + std::to_string(i) + " about the trip to Lisbon next week.",
                                  static_cast<std::uint64_t>(i / 2));
      m.charge("observer", 1200 + i, 80, 1);
      if (i % 3 == 0) m.charge("reflector", 900, 60, 1);
      m.context_tokens = 4000 + i;
      m.lookups = std::vector<std::string>{"people/sam", "places/lisbon"};
      messages.push_back(std::move(m));
    }
    return orvex_json::to_json(messages);
  }();
  return text;
}

void BM_MessagesRecords(benchmark::State& state) {
  const std::string& text = messages_text();
  for (auto _ : state) orvex_bench::typed_round_trip<std::vector<Message>>(text);
}
BENCHMARK(BM_MessagesRecords)->Unit(benchmark::kMillisecond);

void BM_MessagesPlainJson(benchmark::State& state) {
  const std::string& text = messages_text();
  for (auto _ : state) orvex_bench::plain_round_trip(text);
}
BENCHMARK(BM_MessagesPlainJson)->Unit(benchmark::kMillisecond);

void BM_MessagesRecordsOverPlain(benchmark::State& state) {
  const std::string& text = messages_text();
  state.counters["ratio"] = orvex_bench::paired_ratio(
      state, [&] { orvex_bench::typed_round_trip<std::vector<Message>>(text); },
      [&] { orvex_bench::plain_round_trip(text); });
}
BENCHMARK(BM_MessagesRecordsOverPlain)->Unit(benchmark::kMillisecond);

const std::string& mixed_text() {
  static const std::string text = [] {
    const std::string_view pieces[] = {"The quick brown fox ", "jumps över the lazy dogs; ", "Zürich 2024, ",
                                       "café crème — straße ", "ΑΘΗΝΑ και λόγος ",           "İstanbul! ",
                                       "parties & cities\n"};
    std::string out;
    for (std::size_t i = 0; out.size() < (1u << 20); ++i) out += pieces[i % std::size(pieces)];
    return out;
  }();
  return text;
}

void BM_TokenizeOverLower(benchmark::State& state) {
  const std::string& text = mixed_text();
  state.counters["ratio"] = orvex_bench::paired_ratio(
      state, [&] { benchmark::DoNotOptimize(memory_domain::text::tokenize(text)); },
      [&] { benchmark::DoNotOptimize(orvex_text::lower(text)); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TokenizeOverLower)->Unit(benchmark::kMillisecond);

void BM_NewId(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ns;
  ns.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(memory_domain::ids::new_id("msg"));
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  state.counters["p99_ns"] = orvex_bench::percentile(ns, 99);
}
BENCHMARK(BM_NewId);

void BM_SameViewer(benchmark::State& state) {
  // Two 64-byte handles of one viewer, the second matching once the first loses its digits.
  const std::string a = "@viewer-" + std::string(51, 'k') + "Sam42";
  const std::string b = "  @" + std::string(51, 'K') + "sam!!!!!!!";
  for (auto _ : state) benchmark::DoNotOptimize(memory_domain::audience::same_viewer(a, b));
}
BENCHMARK(BM_SameViewer);

}  // namespace
