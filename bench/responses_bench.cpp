// Turning the data of one Responses event into its typed event, beside reading the same data as a
// plain JSON value: a text delta (the most frequent event), a finished function-call item, and a
// finished response with output and usage. The typed event should cost at most 1.5× the read.
//
// Framing a streamed reply: the cost per byte must not depend on how the body is chunked (within
// 1.5× from 64 B to 1 MiB chunks, and 1.2× for one 10 MiB event in 4 KiB chunks against one), since
// the separator search resumes where it stopped instead of starting over. Each goal has a benchmark
// that runs both sides in one iteration and prints their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "bench/fail.h"
#include "bench/paired.h"
#include "libs/agent/provider/codex-client/events.h"
#include "libs/agent/provider/codex-client/sse.h"
#include "libs/platform/json/read.h"

namespace {

struct Payload {
  std::string_view type;
  std::string data;
};

const Payload& text_delta() {
  static const Payload p{"response.output_text.delta",
                         R"({"type":"response.output_text.delta","sequence_number":42,"item_id":"msg_68a1f0c2e4b88190a3c2",)"
                         R"("output_index":1,"content_index":0,"delta":" the quick brown fox","logprobs":[],"obfuscation":"x1Yz"})"};
  return p;
}

const Payload& tool_call_done() {
  static const Payload p{
      "response.output_item.done",
      R"({"type":"response.output_item.done","sequence_number":88,"output_index":2,"item":{"id":"fc_68a1f0c3d1c48190b6f1",)"
      R"("type":"function_call","status":"completed","arguments":"{\"path\":\"src/main.cpp\",\"start_line\":10,\"end_line\":80}",)"
      R"("call_id":"call_Qm3xZr8VwP2kLs9T","name":"read_file"}})"};
  return p;
}

const Payload& completed() {
  static const Payload p{"response.completed", [] {
    std::string text =
        R"({"type":"response.completed","sequence_number":120,"response":{"id":"resp_68a1f0c1b7e08190","object":"response",)"
        R"("created_at":1755443393,"status":"completed","background":false,"error":null,"incomplete_details":null,)"
        R"("instructions":"You are a coding agent.","max_output_tokens":null,"model":"gpt-5-codex","output":[)"
        R"({"id":"rs_68a1f0c2","type":"reasoning","summary":[]},)"
        R"({"id":"msg_68a1f0c2e4b8","type":"message","status":"completed","role":"assistant","content":[)"
        R"({"type":"output_text","annotations":[],"logprobs":[],"text":")";
    for (int i = 0; i < 20; ++i) text += "Here is the change to the parser, with tests. ";
    text +=
        R"("}]},)"
        R"({"id":"fc_68a1f0c3d1c4","type":"function_call","status":"completed","arguments":"{\"path\":\"a.cpp\"}",)"
        R"("call_id":"call_Qm3x","name":"read_file"}],)"
        R"("parallel_tool_calls":true,"previous_response_id":null,"reasoning":{"effort":"medium","summary":"auto"},)"
        R"("store":false,"temperature":1.0,"text":{"format":{"type":"text"},"verbosity":"medium"},"tool_choice":"auto",)"
        R"("tools":[],"top_p":1.0,"truncation":"disabled","usage":{"input_tokens":10234,)"
        R"("input_tokens_details":{"cached_tokens":8960},"output_tokens":512,"output_tokens_details":{"reasoning_tokens":256},)"
        R"("total_tokens":10746},"user":null,"metadata":{}}})";
    return text;
  }()};
  return p;
}

using orvex_bench::paired_ratio;

void parse(benchmark::State& state, const Payload& payload) {
  for (auto _ : state) {
    auto event = orvex_codex_client::events::ResponseEvent::parse(payload.type, payload.data);
    if (!event) orvex_bench::fail(state, event.error().c_str());
    benchmark::DoNotOptimize(event);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.data.size()));
}

void read(benchmark::State& state, const Payload& payload) {
  for (auto _ : state) {
    auto value = orvex_json::read(payload.data);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.data.size()));
}

void BM_ParseTextDelta(benchmark::State& state) { parse(state, text_delta()); }
void BM_ReadTextDelta(benchmark::State& state) { read(state, text_delta()); }
void BM_ParseToolCallDone(benchmark::State& state) { parse(state, tool_call_done()); }
void BM_ReadToolCallDone(benchmark::State& state) { read(state, tool_call_done()); }
void BM_ParseCompleted(benchmark::State& state) { parse(state, completed()); }
void BM_ReadCompleted(benchmark::State& state) { read(state, completed()); }

// The typed event over the plain read, both in one iteration; each side runs a hundred times
// between two clock reads, so that reading the clock weighs nothing beside what is measured.
void parse_over_read(benchmark::State& state, const Payload& payload) {
  constexpr int kRuns = 100;
  state.counters["parse_over_read"] = paired_ratio(
      state,
      [&] {
        for (int i = 0; i < kRuns; ++i) {
          auto event = orvex_codex_client::events::ResponseEvent::parse(payload.type, payload.data);
          if (!event) orvex_bench::fail(state, event.error().c_str());
          benchmark::DoNotOptimize(event);
        }
      },
      [&] {
        for (int i = 0; i < kRuns; ++i) {
          auto value = orvex_json::read(payload.data);
          benchmark::DoNotOptimize(value);
        }
      });
}

void BM_TextDeltaParseOverRead(benchmark::State& state) { parse_over_read(state, text_delta()); }
void BM_ToolCallDoneParseOverRead(benchmark::State& state) { parse_over_read(state, tool_call_done()); }
void BM_CompletedParseOverRead(benchmark::State& state) { parse_over_read(state, completed()); }

using orvex_codex_client::streaming::SseStream;

// A recorded reply of about 4 MiB: text deltas with an occasional keep-alive, as a model streams
// them.
const std::string& recorded_reply() {
  static const std::string reply = [] {
    std::string out;
    for (int i = 0; out.size() < (4u << 20); ++i) {
      out += "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_1\","
             "\"output_index\":0,\"delta\":\"word " +
             std::to_string(i) + " of the reply \"}\n\n";
      if (i % 64 == 0) out += ": keep-alive\n\n";
    }
    return out;
  }();
  return reply;
}

// One event of nearly 10 MiB.
const std::string& one_large_event() {
  static const std::string block = [] {
    const std::string head = "event: response.output_text.delta\ndata: {\"delta\":\"";
    const std::string tail = "\"}\n\n";
    return head + std::string((10u << 20) - head.size() - tail.size(), 'x') + tail;
  }();
  return block;
}

std::size_t frame(const std::string& body, std::size_t chunk) {
  SseStream stream = SseStream::detached(false);
  std::size_t items = 0;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    if (!stream.push(std::string_view(body).substr(at, chunk))) return 0;
    while (stream.parse_buffered_event()) ++items;
  }
  return items;
}

void BM_FrameRecordedReply(benchmark::State& state) {
  const std::string& body = recorded_reply();
  const auto chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(frame(body, chunk));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_FrameRecordedReply)->Arg(64)->Arg(4 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_FrameOneLargeEvent(benchmark::State& state) {
  const std::string& body = one_large_event();
  const auto chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(frame(body, chunk));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
// 4 KiB chunks against the whole block in one.
BENCHMARK(BM_FrameOneLargeEvent)->Arg(4 << 10)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

// The recorded reply in 64-byte chunks over 1 MiB chunks, both in one iteration.
void BM_FrameSmallOverLarge(benchmark::State& state) {
  const std::string& body = recorded_reply();
  state.counters["small_over_large"] = paired_ratio(
      state, [&] { benchmark::DoNotOptimize(frame(body, 64)); },
      [&] { benchmark::DoNotOptimize(frame(body, 1 << 20)); });
}
BENCHMARK(BM_FrameSmallOverLarge)->Unit(benchmark::kMillisecond);

// The large event in 4 KiB chunks over in one, both in one iteration.
void BM_FrameLargeEventChunkedOverWhole(benchmark::State& state) {
  const std::string& body = one_large_event();
  state.counters["chunked_over_whole"] = paired_ratio(
      state, [&] { benchmark::DoNotOptimize(frame(body, 4 << 10)); },
      [&] { benchmark::DoNotOptimize(frame(body, 10 << 20)); });
}
BENCHMARK(BM_FrameLargeEventChunkedOverWhole)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK(BM_ParseTextDelta);
BENCHMARK(BM_ReadTextDelta);
BENCHMARK(BM_ParseToolCallDone);
BENCHMARK(BM_ReadToolCallDone);
BENCHMARK(BM_ParseCompleted);
BENCHMARK(BM_ReadCompleted);
BENCHMARK(BM_TextDeltaParseOverRead);
BENCHMARK(BM_ToolCallDoneParseOverRead);
BENCHMARK(BM_CompletedParseOverRead);
