// Decoding the Anthropic event stream in memory: a recorded reply of about 1 MiB (text deltas of
// about 120 bytes, some of them not ASCII, and a tool call in fragments) cut into events and
// decoded into stream items, beside the same bytes split at line feeds with memchr and each
// "data: " payload read as JSON. Decoding should cost at most 1.5x the split-and-read. Cutting
// the same body fed in 16-byte pieces should cost at most 1.5x per byte what 16 KiB pieces cost,
// and one event of 10 MiB fed in 4 KiB pieces at most 12x one of 1 MiB. Each goal has a benchmark
// that runs both sides in one iteration and prints their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bench/fail.h"
#include "bench/paired.h"
#include "libs/agent/provider/orvexcode-provider/anthropic_stream.h"
#include "libs/platform/json/read.h"

namespace {

namespace anthropic = orvexcode_provider::anthropic;

constexpr std::size_t kReplyBytes = std::size_t{1} << 20;

std::string event(std::string_view name, std::string_view data) {
  return fmt::format("event: {}\ndata: {}\n\n", name, data);
}

std::string recorded_reply() {
  std::string body;
  body.reserve(kReplyBytes + 4096);
  body += event("message_start", R"({"type":"message_start","message":{"id":"msg_01","model":"claude-sonnet-4-5"}})");
  body += event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
  const std::string words[] = {"The quick brown fox jumps over the lazy dog. ", "Grüße aus Köln, schöne Straße. ",
                               "Numbers like 3.14 and \\\"quoted\\\" words. "};
  std::size_t n = 0;
  while (body.size() < kReplyBytes - 2048) {
    body += event("content_block_delta",
                  fmt::format(R"({{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":"{}{}"}}}})",
                              words[n % 3], words[(n + 1) % 3]));
    if (++n % 200 == 0) body += event("ping", R"({"type":"ping"})");
  }
  body += event("content_block_stop", R"({"type":"content_block_stop","index":0})");
  body += event("content_block_start",
                R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_01","name":"read_file","input":{}}})");
  for (int i = 0; i < 20; ++i) {
    body += event("content_block_delta",
                  R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"path\": \"src/a.txt\"  "}})");
  }
  body += event("content_block_stop", R"({"type":"content_block_stop","index":1})");
  body += event("message_delta",
                R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"input_tokens":1200,"output_tokens":9000}})");
  body += event("message_stop", R"({"type":"message_stop"})");
  return body;
}

const std::string& reply() {
  static const std::string body = recorded_reply();
  return body;
}

// One event whose data is a text delta, the whole block `block_bytes` long.
std::string one_event(std::size_t block_bytes) {
  const std::string head = R"(event: content_block_delta
data: {"delta":{"type":"text_delta","text":")";
  const std::string tail = R"("}})";
  std::string body = head;
  body.append(block_bytes - head.size() - tail.size(), 'x');
  body += tail;
  body += "\n\n";
  return body;
}

using orvex_bench::paired_ratio;

// Feeds `body` in pieces of `piece` bytes; every event is cut and, when `decode`, decoded.
std::size_t run(const std::string& body, std::size_t piece, bool decode) {
  anthropic::SseBuffer buffer;
  anthropic::OpenToolCall call;
  std::size_t items = 0;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    buffer.feed(std::string_view(body).substr(at, piece));
    while (auto got = *buffer.next()) {
      if (!decode) {
        items += got->data.size();
        continue;
      }
      auto parsed = anthropic::parse_sse_event(*got, call);
      items += parsed && *parsed;
    }
  }
  return items;
}

void BM_DecodeReply(benchmark::State& state) {
  const std::string& body = reply();
  for (auto _ : state) benchmark::DoNotOptimize(run(body, 16 << 10, true));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeReply);

// The floor: lines split with memchr, every "data: " payload read as JSON.
void BM_SplitAndReadJson(benchmark::State& state) {
  const std::string& body = reply();
  for (auto _ : state) {
    std::size_t values = 0;
    const char* at = body.data();
    const char* end = at + body.size();
    while (at < end) {
      const auto* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (feed == nullptr) feed = end;
      const std::string_view line(at, static_cast<std::size_t>(feed - at));
      if (line.starts_with("data: ")) values += orvex_json::read(line.substr(6)).has_value();
      at = feed + 1;
    }
    benchmark::DoNotOptimize(values);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SplitAndReadJson);

std::size_t split_and_read(const std::string& body) {
  std::size_t values = 0;
  const char* at = body.data();
  const char* end = at + body.size();
  while (at < end) {
    const auto* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (feed == nullptr) feed = end;
    const std::string_view line(at, static_cast<std::size_t>(feed - at));
    if (line.starts_with("data: ")) values += orvex_json::read(line.substr(6)).has_value();
    at = feed + 1;
  }
  return values;
}

// Decoding over the split-and-read, both in one iteration.
void BM_DecodeOverSplitAndRead(benchmark::State& state) {
  const std::string& body = reply();
  state.counters["decode_over_read"] = paired_ratio(
      state, [&] { benchmark::DoNotOptimize(run(body, 16 << 10, true)); },
      [&] { benchmark::DoNotOptimize(split_and_read(body)); });
}
BENCHMARK(BM_DecodeOverSplitAndRead)->Unit(benchmark::kMillisecond);

// Cutting alone, the body fed in pieces of the argument's size.
void BM_CutReply(benchmark::State& state) {
  const std::string& body = reply();
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(run(body, piece, false));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CutReply)->Arg(16)->Arg(16 << 10);

// Both piece sizes in one iteration, alternating which goes first, so that the ratio of 16-byte
// pieces over 16 KiB pieces compares them under the same load of the machine.
void BM_CutSmallOverLarge(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& body = reply();
  Clock::duration small{};
  Clock::duration large{};
  auto timed = [&](std::size_t piece, Clock::duration& total) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(run(body, piece, false));
    total += Clock::now() - start;
  };
  bool small_first = true;
  for (auto _ : state) {
    if (small_first) {
      timed(16, small);
      timed(16 << 10, large);
    } else {
      timed(16 << 10, large);
      timed(16, small);
    }
    small_first = !small_first;
  }
  state.counters["small_over_large"] = std::chrono::duration<double>(small) / std::chrono::duration<double>(large);
}
BENCHMARK(BM_CutSmallOverLarge);

// One event of the argument's MiB (10 MiB is the largest block allowed), in 4 KiB pieces.
void BM_OneLongEvent(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const std::string body = one_event(bytes);
  for (auto _ : state) {
    const std::size_t items = run(body, 4 << 10, true);
    if (items != 1) orvex_bench::fail(state, "the event was not decoded");
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_OneLongEvent)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// The event of 10 MiB over the one of 1 MiB, both in one iteration.
void BM_LongEventTenOverOne(benchmark::State& state) {
  const std::string one = one_event(std::size_t{1} << 20);
  const std::string ten = one_event(std::size_t{10} << 20);
  state.counters["ten_over_one"] = paired_ratio(
      state, [&] { benchmark::DoNotOptimize(run(ten, 4 << 10, true)); },
      [&] { benchmark::DoNotOptimize(run(one, 4 << 10, true)); });
}
BENCHMARK(BM_LongEventTenOverOne)->Unit(benchmark::kMillisecond);

}  // namespace
