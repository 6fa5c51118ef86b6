// Session records: decoding and writing 1,000 stored messages with their parts (every part kind,
// tool states with JSON input and metadata) beside reading and writing the same text as a plain
// JSON value. The typed decode reads the text into a value first (keeping duplicate members, as
// every typed decode does), and the plain read reads it the same way, so the decode's figure over
// the plain read is what the records themselves cost. BM_DecodeOverRead times both on the same
// text in each iteration and gives that ratio as its counter. Both writers write into a string
// reserved to the text's size, so the figures compare the encoding, not the string's growth.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/protocol/types/orvexcode-message/parts.h"

namespace {

using namespace orvexcode_message::session_record;

MessageWithParts message(int n) {
  const std::string s = "ses_01jbench" + std::to_string(n % 7);
  const std::string m = "msg_01jbench" + std::to_string(n);
  auto id = [&](int k) { return "prt_01jbench" + std::to_string(n) + "_" + std::to_string(k); };
  auto json = [](std::string_view text) { return *orvex_json::read(text); };

  AssistantMessage a;
  a.id = m;
  a.session_id = s;
  a.time = {1'700'000'000'000 + n, 1'700'000'000'500 + n};
  a.parent_id = "msg_01jparent" + std::to_string(n);
  a.model_id = "model-large";
  a.provider_id = "provider";
  a.agent = "build";
  a.path = {"/home/person/work/project", "/home/person/work"};
  a.cost = 0.0125 * n;
  a.tokens = {1200u + n, 340, 56, {1000, 20}};
  a.finish = "stop";

  MessageWithParts out;
  out.message = a;
  out.parts.push_back(StepStartPart{id(0), s, m});
  out.parts.push_back(ReasoningPart{id(1), s, m, "Looking at the file before changing it.", PartTime{n, n + 5}, 1});
  out.parts.push_back(TextPart{id(2), s, m, "Here is the change, with \"quotes\" and a line\nbreak — done.", {},
                               {}, PartTime{n, {}}, json(R"({"source":"model","chunks":3})"), 2});
  tool_state::Completed done{json(R"({"path":"src/main.cpp","offset":0,"limit":200})"), std::string(400, 'x'),
                             "Read src/main.cpp", json(R"({"lines":200,"truncated":false})"), ToolTime{n, n + 9, {}},
                             std::vector<FilePart>{FilePart{{}, id(9), s, m, "shot.png", "image/png", {}}}};
  ToolLifecycleSnapshot life;
  life.phase = orvexcode_protocol::update::ToolLifecyclePhase::Completed;
  life.input_bytes_received = 48;
  life.input_complete = true;
  life.terminal_status = orvexcode_protocol::update::ToolTerminalStatus::Success;
  out.parts.push_back(ToolPart{id(3), s, m, "call_" + std::to_string(n), "read", done, life, {}, 3});
  out.parts.push_back(FilePart{4, id(4), s, m, "notes.md", "text/markdown", "file:///home/person/notes.md"});
  out.parts.push_back(SnapshotPart{id(5), s, m, "4b825dc642cb6eb9a060e54bf8d69288fbee4904"});
  out.parts.push_back(PatchPart{id(6), s, m, "--- a\n+++ b\n@@ -1 +1 @@\n-old\n+new\n"});
  out.parts.push_back(SubtaskPart{id(7), s, m, "ses_01jsub"});
  out.parts.push_back(AgentPart{id(8), s, m, "plan"});
  out.parts.push_back(RetryPart{id(10), s, m, "rate limited"});
  out.parts.push_back(CompactionPart{id(11), s, m, "msg_01jold", "auto", 120, 8, 90000, 4000, "Earlier work."});
  out.parts.push_back(StepFinishPart{id(12), s, m, "stop", {}, 0.0125, TokenUsage{1200, 340, 56, {1000, 20}}});
  return out;
}

const std::string& document() {
  static const std::string text = [] {
    std::vector<MessageWithParts> all;
    for (int n = 0; n < 1000; ++n) all.push_back(message(n));
    std::string out = orvex_json::to_json(all);
    // One decode before any timing, so that every benchmark meets the allocator in the same state
    // (glibc raises its mmap threshold once large blocks are freed; the first run would pay the
    // page faults of fresh mappings alone).
    (void)orvex_json::from_text<std::vector<MessageWithParts>>(out);
    return out;
  }();
  return text;
}

void BM_ReadValue(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = orvex_json::read_keeping_duplicates(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadValue);

void BM_DecodeMessages(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = orvex_json::from_text<std::vector<MessageWithParts>>(text);
    if (!v) orvex_bench::fail(state, v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeMessages);

// Both sides in one iteration, alternating which goes first, so the ratio compares them under
// the same load of the machine.
void BM_DecodeOverRead(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& text = document();
  Clock::duration read_time{};
  Clock::duration decode_time{};
  bool read_first = true;
  auto read = [&] {
    const auto start = Clock::now();
    auto v = orvex_json::read_keeping_duplicates(text);
    benchmark::DoNotOptimize(v);
    read_time += Clock::now() - start;
  };
  auto decode = [&] {
    const auto start = Clock::now();
    auto v = orvex_json::from_text<std::vector<MessageWithParts>>(text);
    if (!v) orvex_bench::fail(state, v.error().to_string().c_str());
    benchmark::DoNotOptimize(v);
    decode_time += Clock::now() - start;
  };
  for (auto _ : state) {
    if (read_first) {
      read();
      decode();
    } else {
      decode();
      read();
    }
    read_first = !read_first;
  }
  state.counters["decode_over_read"] =
      std::chrono::duration<double>(decode_time) / std::chrono::duration<double>(read_time);
}
BENCHMARK(BM_DecodeOverRead);

void BM_WriteValue(benchmark::State& state) {
  const std::string& text = document();
  const auto v = orvex_json::read(text);
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    orvex_json::write_value(out, *v);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteValue);

void BM_WriteMessages(benchmark::State& state) {
  const std::string& text = document();
  const auto all = orvex_json::from_text<std::vector<MessageWithParts>>(text);
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    orvex_json::write(out, *all);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteMessages);

}  // namespace
