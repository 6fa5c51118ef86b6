// Reading a streamed chat-completions reply: 16 MiB of event-stream data (text deltas of about
// 200 bytes each) served over loopback, read through the adapters' line stream and stream decoder,
// beside the same bytes read raw and split at line feeds with memchr, and split and parsed as JSON
// payload by payload. The decoder path should reach at least 0.7x the split-and-parse rate and
// 100 MB/s; the watched read (the suspend-clock watch of native routes) should cost at most 1.1x
// the unwatched one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/agent/provider/orvexcode-provider/stream_decoder.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/http/client.h"
#include "libs/platform/http/native_watch.h"
#include "libs/platform/json/read.h"
#include "libs/testing/scripted_server.h"

namespace {

namespace wire = orvexcode_provider::chat_completion_wire;

constexpr std::size_t kBodyBytes = std::size_t{16} << 20;

std::string canned_body() {
  std::string body;
  body.reserve(kBodyBytes + 256);
  const std::string words = "The quick brown fox jumps over the lazy dog while the stream keeps going. ";
  std::size_t n = 0;
  while (body.size() < kBodyBytes) {
    body += R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":")";
    body += words.substr(0, 40 + n % 30);
    body += R"("},"finish_reason":null}]})";
    body += "\n\n";
    ++n;
  }
  body += R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})";
  body += "\n\ndata: [DONE]\n\n";
  return body;
}

struct Fixture {
  Fixture() : body(canned_body()) {
    server.always("GET", "/stream", {.headers = {{"Content-Type", "text/event-stream"}},
                                     .steps = {orvex_testing::Step::write(body)}});
  }
  orvex_http::native_watch::Answered answered() {
    orvex_http::Response response = client.send({.url = server.url("/stream")});
    return *orvex_engine::block_on(engine, orvex_http::native_watch::patient(std::move(response), false));
  }
  std::string body;
  orvex_engine::Engine engine{2};
  orvex_testing::ScriptedServer server;
  orvex_http::Client client = *orvex_http::Client::create();
};

Fixture& fixture() {
  static Fixture made;
  return made;
}

orvex_engine::Task<std::size_t> decode(wire::LineStream lines) {
  wire::StreamDecoder decoder(false);
  std::vector<orvexcode_message::stream::StreamChunk> out;
  std::size_t items = 0;
  while (auto line = co_await lines.next()) {
    if (!*line) break;
    out.clear();
    decoder.line(**line, out);
    items += out.size();
  }
  if (auto closing = decoder.end()) items += closing->size();
  co_return items;
}

// The raw bytes; with `parse`, each payload also read as JSON.
orvex_engine::Task<std::size_t> split(orvex_http::native_watch::Body body, bool parse) {
  std::string buffer;
  std::size_t lines = 0;
  while (auto chunk = co_await body.next()) {
    if (!*chunk) break;
    buffer.append(**chunk);
    std::size_t head = 0;
    while (const void* feed = std::memchr(buffer.data() + head, '\n', buffer.size() - head)) {
      const std::size_t end = static_cast<const char*>(feed) - buffer.data();
      const std::string_view line(buffer.data() + head, end - head);
      if (parse) {
        if (const auto payload = wire::stream_data(line); payload && orvex_json::read(*payload)) ++lines;
      } else {
        ++lines;
      }
      head = end + 1;
    }
    buffer.erase(0, head);
  }
  co_return lines;
}

void BM_LineStreamAndDecoder(benchmark::State& state) {
  Fixture& f = fixture();
  const bool watched = state.range(0) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvex_engine::block_on(f.engine, decode(wire::response_lines(f.answered(), watched))));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body.size()));
}
BENCHMARK(BM_LineStreamAndDecoder)->ArgName("watched")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawSplit(benchmark::State& state) {
  Fixture& f = fixture();
  const bool parse = state.range(0) != 0;
  for (auto _ : state) {
    auto body = orvex_http::native_watch::bytes(std::move(f.answered().response), false);
    benchmark::DoNotOptimize(orvex_engine::block_on(f.engine, split(std::move(body), parse)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.body.size()));
}
BENCHMARK(BM_RawSplit)->ArgName("parse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds_since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// The two goals paired: each iteration reads the body three times, through the decoder unwatched,
// watched, and split and parsed. "rate_vs_parse" is the decoder's rate over the split-and-parse
// rate (at least 0.7), "watched_ratio" the watched read's time over the unwatched one's (at most
// 1.1), "decoder_mb_s" the unwatched decoder's rate (at least 100).
void BM_DecoderBesideItsPeers(benchmark::State& state) {
  Fixture& f = fixture();
  double plain = 0;
  double watched = 0;
  double parsed = 0;
  for (auto _ : state) {
    auto began = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(orvex_engine::block_on(f.engine, decode(wire::response_lines(f.answered(), false))));
    plain += seconds_since(began);
    began = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(orvex_engine::block_on(f.engine, decode(wire::response_lines(f.answered(), true))));
    watched += seconds_since(began);
    began = std::chrono::steady_clock::now();
    auto body = orvex_http::native_watch::bytes(std::move(f.answered().response), false);
    benchmark::DoNotOptimize(orvex_engine::block_on(f.engine, split(std::move(body), true)));
    parsed += seconds_since(began);
  }
  if (plain > 0) {
    state.counters["rate_vs_parse"] = parsed / plain;
    state.counters["watched_ratio"] = watched / plain;
    state.counters["decoder_mb_s"] =
        static_cast<double>(state.iterations()) * static_cast<double>(f.body.size()) / plain / 1e6;
  }
}
BENCHMARK(BM_DecoderBesideItsPeers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6.0);

}  // namespace
