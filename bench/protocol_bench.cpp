// The reply readers over a 1 MB reply: parsed whole, pushed at once, and pushed in 16-byte chunks
// as a model streams it. Chunked reading must cost about the same per byte as reading at once
// (held-back text is not read again from its start on every chunk), and reading at once must stay
// within 1.2x of reading in chunks: its elements fill one block taken up front, where growing a
// block of megabytes step by step maps fresh pages from the system on every read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "desktop/shared/protocol/protocol.h"

namespace {

using namespace orvex_desktop_protocol::protocol;

constexpr std::size_t kReplyBytes = 1 << 20;

// Many short elements: says of a few sentences, runs, loose text and stops.
std::string mixed_reply() {
  std::string s;
  for (int i = 0; s.size() < kReplyBytes; ++i) {
    s += "Okay, let me look. <say persona=\"Duda\">Sure, I can help with that. Here is the plan, step ";
    s += std::to_string(i);
    s += ": we open the file — then read it… Done? Yes!\nNext line here.</say>\n<run>open(\"notes-";
    s += std::to_string(i);
    s += ".txt\")</run><task id=\"t";
    s += std::to_string(i);
    s += "\" title=\"Tidy up\">Sort the inbox by date, please.</task><|eot_id|><stop/>\n";
  }
  return s;
}

// One say that stays open for the whole megabyte, then closes.
std::string long_say_reply() {
  std::string s = "<say persona=\"Duda\">";
  while (s.size() < kReplyBytes) s += "This is one more sentence of a very long answer, with a clause. ";
  s += "</say><stop/>";
  return s;
}

const std::string& reply(int kind) {
  static const std::string mixed = mixed_reply();
  static const std::string long_say = long_say_reply();
  return kind == 0 ? mixed : long_say;
}

// state.range(0): reply kind (0 mixed, 1 one long say); state.range(1): chunk bytes, 0 for all at once.
template <class Reader, class Push>
void run_reader(benchmark::State& state, Push push) {
  const std::string& text = reply(static_cast<int>(state.range(0)));
  const std::size_t chunk = state.range(1) == 0 ? text.size() : static_cast<std::size_t>(state.range(1));
  std::size_t items = 0;
  for (auto _ : state) {
    Reader reader;
    items = 0;
    for (std::size_t at = 0; at < text.size(); at += chunk) {
      items += push(reader, std::string_view(text).substr(at, chunk));
    }
    benchmark::DoNotOptimize(items);
  }
  state.counters["items"] = static_cast<double>(items);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Streaming(benchmark::State& state) {
  run_reader<Streaming>(state, [](Streaming& s, std::string_view c) { return s.push(c).size(); });
}
BENCHMARK(BM_Streaming)->ArgNames({"long_say", "chunk"})->ArgsProduct({{0, 1}, {0, 16, 4096}})->Unit(benchmark::kMillisecond);

void BM_SpokenStream(benchmark::State& state) {
  run_reader<SpokenStream>(state, [](SpokenStream& s, std::string_view c) { return s.push_spoken(c).size(); });
}
BENCHMARK(BM_SpokenStream)->ArgNames({"long_say", "chunk"})->ArgsProduct({{0, 1}, {0, 16, 4096}})->Unit(benchmark::kMillisecond);

// The long say pushed in 16-byte chunks and pushed at once, both in one iteration, alternating
// which goes first, so that their ratio compares them under the same load of the machine.
void BM_ChunkedOverAtOnce(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& text = reply(1);
  Clock::duration chunked{};
  Clock::duration at_once{};
  auto timed = [&](std::size_t chunk, Clock::duration& total) {
    const auto start = Clock::now();
    Streaming reader;
    std::size_t items = 0;
    for (std::size_t at = 0; at < text.size(); at += chunk) {
      items += reader.push(std::string_view(text).substr(at, chunk)).size();
    }
    benchmark::DoNotOptimize(items);
    total += Clock::now() - start;
  };
  bool chunked_first = true;
  for (auto _ : state) {
    if (chunked_first) {
      timed(16, chunked);
      timed(text.size(), at_once);
    } else {
      timed(text.size(), at_once);
      timed(16, chunked);
    }
    chunked_first = !chunked_first;
  }
  state.counters["chunked_over_at_once"] =
      std::chrono::duration<double>(chunked) / std::chrono::duration<double>(at_once);
}
BENCHMARK(BM_ChunkedOverAtOnce)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  const std::string& text = reply(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Reply r = parse(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->ArgName("long_say")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
