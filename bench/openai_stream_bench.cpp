// Decoding a streamed OpenAI chat-completions reply in memory: about 1 MiB of event-stream data
// as the service sends it (text deltas with the chunk's id, model and timestamps, a few tool
// calls in argument fragments, the finish and the usage chunk), split at line feeds and run
// through the OpenAI reply decoder, beside the same split with each payload only read as JSON.
// The decoder should take at most 1.5x the time of the split-and-read
// (`BM_DecoderOverSplitAndRead` runs both in one iteration and prints the ratio).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/fail.h"
#include "bench/paired.h"
#include "libs/agent/provider/orvexcode-provider/openai_stream.h"
#include "libs/agent/provider/orvexcode-provider/stream_decoder.h"
#include "libs/platform/json/read.h"

namespace {

namespace wire = orvexcode_provider::chat_completion_wire;

constexpr std::size_t kBodyBytes = std::size_t{1} << 20;

std::string chunk_line(std::size_t n, std::string_view choice) {
  return fmt::format(
      R"(data: {{"id":"chatcmpl-B9x2mYQeT4kLr","object":"chat.completion.chunk","created":{},"model":"gpt-4o-2024-08-06","system_fingerprint":"fp_7a2c0f","choices":[{}]}})"
      "\n\n",
      1735689600 + n / 50, choice);
}

std::string recorded_reply() {
  const std::string words = "The quick brown fox jumps over the lazy dog while the stream keeps going. ";
  std::string body = chunk_line(0, R"({"index":0,"delta":{"role":"assistant","content":"","refusal":null},"logprobs":null,"finish_reason":null})");
  std::size_t n = 1;
  while (body.size() < kBodyBytes) {
    if (n % 400 == 0) {
      // A tool call: its head, then its arguments in fragments.
      const std::size_t index = n / 400 - 1;
      body += chunk_line(n, fmt::format(R"({{"index":0,"delta":{{"tool_calls":[{{"index":{},"id":"call_{}","type":"function","function":{{"name":"read_file","arguments":""}}}}]}},"logprobs":null,"finish_reason":null}})",
                                        index, n));
      for (std::string_view piece : {R"({\"pa)", R"(th\":\"src/)", R"(main.cpp\"})"}) {
        body += chunk_line(n, fmt::format(R"({{"index":0,"delta":{{"tool_calls":[{{"index":{},"function":{{"arguments":"{}"}}}}]}},"logprobs":null,"finish_reason":null}})",
                                          index, piece));
      }
    } else {
      body += chunk_line(n, fmt::format(R"({{"index":0,"delta":{{"content":"{}"}},"logprobs":null,"finish_reason":null}})",
                                        words.substr(n % 40, 3 + n % 9)));
    }
    ++n;
  }
  body += chunk_line(n, R"({"index":0,"delta":{},"logprobs":null,"finish_reason":"tool_calls"})");
  body += R"(data: {"id":"chatcmpl-B9x2mYQeT4kLr","object":"chat.completion.chunk","created":1735689700,"model":"gpt-4o-2024-08-06","choices":[],"usage":{"prompt_tokens":1520,"completion_tokens":9000,"total_tokens":10520,"prompt_tokens_details":{"cached_tokens":1024},"completion_tokens_details":{"reasoning_tokens":0}}})";
  body += "\n\ndata: [DONE]\n\n";
  return body;
}

const std::string& reply() {
  static const std::string made = recorded_reply();
  return made;
}

// Calls `each` with every line of `body` (without its line feed).
template <class F>
void split(std::string_view body, F&& each) {
  std::size_t head = 0;
  while (const void* feed = std::memchr(body.data() + head, '\n', body.size() - head)) {
    const std::size_t end = static_cast<const char*>(feed) - body.data();
    each(body.substr(head, end - head));
    head = end + 1;
  }
}

using orvex_bench::paired_ratio;

void BM_OpenAIDecoder(benchmark::State& state) {
  const std::string& body = reply();
  std::vector<orvexcode_message::stream::StreamChunk> items;
  for (auto _ : state) {
    orvexcode_provider::openai::ChunkDecoder decoder(true);
    std::size_t count = 0;
    split(body, [&](std::string_view line) {
      items.clear();
      if (!decoder.line(line, items)) orvex_bench::fail(state, "the recorded reply failed to decode");
      count += items.size();
    });
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_OpenAIDecoder)->Unit(benchmark::kMillisecond);

void BM_SplitAndRead(benchmark::State& state) {
  const std::string& body = reply();
  for (auto _ : state) {
    std::size_t count = 0;
    split(body, [&](std::string_view line) {
      if (const auto payload = wire::stream_data(line); payload && orvex_json::read(*payload)) ++count;
    });
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SplitAndRead)->Unit(benchmark::kMillisecond);

// The decoder over the split-and-read, both in one iteration.
void BM_DecoderOverSplitAndRead(benchmark::State& state) {
  const std::string& body = reply();
  std::vector<orvexcode_message::stream::StreamChunk> items;
  std::size_t count = 0;
  state.counters["decoder_over_read"] = paired_ratio(
      state,
      [&] {
        orvexcode_provider::openai::ChunkDecoder decoder(true);
        split(body, [&](std::string_view line) {
          items.clear();
          if (!decoder.line(line, items)) orvex_bench::fail(state, "the recorded reply failed to decode");
          count += items.size();
        });
      },
      [&] {
        split(body, [&](std::string_view line) {
          if (const auto payload = wire::stream_data(line); payload && orvex_json::read(*payload)) ++count;
        });
      });
  benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_DecoderOverSplitAndRead)->Unit(benchmark::kMillisecond);

}  // namespace
