// The memory's model calls, each beside its bare peer in the same run:
// - `complete` through OrvexProvider over the OpenAI-compatible adapter on a scripted server
//   (loopback, 200 text deltas) against the adapter's own `generate` drained over the same server
//   (goal: at most 1.1x);
// - the checked streaming call over a scripted adapter whose items are ready, per item, against
//   draining the same stream directly (goal: at most 1.5x);
// - TracedProvider around a provider that answers at once, spans enabled, against the bare
//   provider (goal: under 3 us added per call);
// - the strict JSON call in direct mode with a 20 KB input over a provider that answers at once,
//   against dumping the input and decoding the reply alone (goal: at most 1.3x), and the floor:
//   that work plus freeing the input the call owns.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "libs/agent/provider/orvexcode-provider/openai_compatible.h"
#include "libs/agent/provider/orvexcode-provider/registry.h"
#include "libs/ai/memory-llm/traced.h"
#include "libs/ai/memory-pipeline/stage.h"
#include "libs/ai/memory-provider-orvex/mapping.h"
#include "libs/ai/memory-provider-orvex/provider.h"
#include "libs/ai/memory-retrieval/pyfmt.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/platform/log/log.h"
#include "libs/platform/span/span.h"
#include "libs/testing/scripted_language_model.h"
#include "libs/testing/scripted_server.h"

namespace {

using memory_llm::LlmRequest;
using memory_llm::LlmResponse;
namespace chunk = orvexcode_message::stream::stream_chunk;

orvex_engine::Engine& engine() {
  static orvex_engine::Engine made(2);
  return made;
}

LlmRequest plain_request() {
  return LlmRequest::make("observer", "Be brief.", {{memory_llm::Role::User, "hi", {}, std::nullopt, std::nullopt}},
                          "", "");
}

orvex_engine::Task<std::size_t> drain(orvexcode_provider::SharedLanguageModel model,
                                      memory_provider_orvex::mapping::AdapterRequest mapped) {
  auto stream = co_await model->generate(std::move(mapped.messages), std::move(mapped.options));
  if (!stream) co_return 0;
  std::size_t items = 0;
  while (auto item = co_await (*stream)->next()) {
    if (!*item) co_return 0;
    ++items;
  }
  co_return items;
}

// --- over the loopback server ---

struct Loopback {
  Loopback() {
    std::vector<std::string> events;
    for (int i = 0; i < 200; ++i) {
      events.push_back(orvex_testing::sse_event(R"({"choices":[{"index":0,"delta":{"content":"word )" +
                                                std::to_string(i) + R"( "},"finish_reason":null}]})"));
    }
    events.push_back(orvex_testing::sse_event(R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"));
    events.push_back(orvex_testing::sse_done());
    server.always("POST", "/v1/chat/completions", orvex_testing::sse_reply(std::move(events)));
    auto built = orvexcode_provider::openai_compatible::OpenAICompatibleProvider::custom(
        server.url("/v1"), std::nullopt, orvexcode_provider::registry::get_model_info("bench-model", "custom"));
    if (built) adapter = *built;
  }
  orvex_testing::ScriptedServer server;
  orvexcode_provider::SharedLanguageModel adapter;
};

Loopback& loopback() {
  static Loopback made;
  return made;
}

void BM_LoopbackAdapterGenerate(benchmark::State& state) {
  auto& l = loopback();
  if (!l.adapter) orvex_bench::fail(state, "the adapter could not be built");
  const auto request = plain_request();
  for (auto _ : state) {
    auto mapped = memory_provider_orvex::mapping::request(request);
    const std::size_t items = orvex_engine::block_on(engine(), drain(l.adapter, std::move(*mapped)));
    if (items == 0) orvex_bench::fail(state, "the stream failed");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_LoopbackAdapterGenerate)->UseRealTime();

void BM_LoopbackProviderComplete(benchmark::State& state) {
  auto& l = loopback();
  if (!l.adapter) orvex_bench::fail(state, "the adapter could not be built");
  auto provider = memory_provider_orvex::OrvexProvider::over(l.adapter);
  const auto request = plain_request();
  for (auto _ : state) {
    auto result = orvex_engine::block_on(engine(), provider->complete(request));
    if (!result) orvex_bench::fail(state, result.error().message);
    benchmark::DoNotOptimize(result->text.size());
  }
}
BENCHMARK(BM_LoopbackProviderComplete)->UseRealTime();

// --- a scripted adapter whose items are ready ---

constexpr int kItems = 1000;

std::shared_ptr<orvex_testing::ScriptedLanguageModel> ready_model() {
  static auto made = [] {
    auto model = std::make_shared<orvex_testing::ScriptedLanguageModel>("bench-model");
    std::vector<orvexcode_provider::StreamItem> items;
    for (int i = 0; i < kItems; ++i) items.emplace_back(chunk::TextDelta{"piece "});
    chunk::Finish finish;
    finish.reason = orvexcode_message::stream::FinishReason::Stop;
    items.emplace_back(finish);
    model->stream(std::move(items));
    return model;
  }();
  return made;
}

void BM_ReadyStreamDrained(benchmark::State& state) {
  auto model = ready_model();
  const auto request = plain_request();
  for (auto _ : state) {
    auto mapped = memory_provider_orvex::mapping::request(request);
    benchmark::DoNotOptimize(orvex_engine::block_on(engine(), drain(model, std::move(*mapped))));
  }
  state.SetItemsProcessed(state.iterations() * (kItems + 1));
}
BENCHMARK(BM_ReadyStreamDrained);

void BM_ReadyStreamChecked(benchmark::State& state) {
  auto provider = memory_provider_orvex::OrvexProvider::over(ready_model());
  const auto request = plain_request();
  memory_llm::stream_observer::SinkObserver observer(nullptr);
  for (auto _ : state) {
    auto result = orvex_engine::block_on(engine(), provider->complete_streaming_checked(request, observer));
    if (!result) orvex_bench::fail(state, result.error().message);
    benchmark::DoNotOptimize(result->text.size());
  }
  state.SetItemsProcessed(state.iterations() * (kItems + 1));
}
BENCHMARK(BM_ReadyStreamChecked);

// --- providers that answer at once ---

class AtOnce final : public memory_llm::LlmProvider {
 public:
  explicit AtOnce(std::string text) : text_(std::move(text)) {}
  orvex_engine::Task<memory_llm::Result<LlmResponse>> complete(const LlmRequest& request) override {
    LlmResponse r;
    r.text = text_;
    r.model = request.model;
    co_return r;
  }
  orvex_engine::Task<memory_llm::Result<LlmResponse>> complete_streaming_checked(
      const LlmRequest& request, memory_llm::stream_observer::StreamObserver&) override {
    return complete(request);
  }
  orvex_engine::Task<orvex_json::Value> status() override { co_return orvex_json::Value(orvex_json::Object{}); }

 private:
  std::string text_;
};

// Takes every record and keeps none; spans reach a sink that drops them.
class Quiet final : public orvex_log::Logger, public orvex_span::Sink {
 public:
  bool enabled(orvex_log::Level, std::string_view) const override { return true; }
  void log(const orvex_log::Record&) override {}
  void flush() override {}
  void closed(const orvex_span::Closed& span) override { benchmark::DoNotOptimize(span.fields.size()); }
};

void enable_spans() {
  static Quiet* quiet = [] {
    auto* made = new Quiet();
    orvex_log::set_logger(*made);
    orvex_span::set_sink(*made);
    orvex_log::set_max_level(orvex_log::Level::info);
    return made;
  }();
  benchmark::DoNotOptimize(quiet);
}

// Calls in batches inside one task, so that handing work to the engine is not what is timed.
constexpr int kBatch = 100;

orvex_engine::Task<std::size_t> calls(std::shared_ptr<memory_llm::LlmProvider> provider, const LlmRequest& request) {
  std::size_t answered = 0;
  for (int i = 0; i < kBatch; ++i) answered += (co_await provider->complete(request)).has_value();
  co_return answered;
}

void at_once(benchmark::State& state, std::shared_ptr<memory_llm::LlmProvider> provider) {
  enable_spans();
  const auto request = plain_request();
  for (auto _ : state) {
    if (orvex_engine::block_on(engine(), calls(provider, request)) != kBatch) orvex_bench::fail(state, "a call failed");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_AtOnceBare(benchmark::State& state) { at_once(state, std::make_shared<AtOnce>("{}")); }
BENCHMARK(BM_AtOnceBare);

void BM_AtOnceTraced(benchmark::State& state) {
  at_once(state, memory_llm::traced::TracedProvider::create("bench", std::make_shared<AtOnce>("{}")));
}
BENCHMARK(BM_AtOnceTraced);

// --- the strict JSON call ---

struct Output {
  std::vector<std::string> observations;
  static auto json_record() {
    return orvex_json::record<Output>("ObserverOutput", orvex_json::field("observations", &Output::observations));
  }
};

class NullEvents final : public memory_domain::shared::EventSink {
 public:
  void emit(std::string_view, const orvex_json::Object& payload) override { benchmark::DoNotOptimize(payload.size()); }
};

constexpr std::string_view kReply = R"({"observations":["The user lives in Tarnholm","The user likes tea"]})";

// Messages of a conversation until their JSON holds `bytes`.
orvex_json::Value input_of(std::size_t bytes) {
  orvex_json::Array messages;
  std::size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    orvex_json::Object m;
    m.push_back("id", "msg_" + std::to_string(i));
    m.push_back("role", i % 2 == 0 ? "user" : "assistant");
    m.push_back("content", "A message of the conversation with a few words in it, number " + std::to_string(i) + ".");
    m.push_back("certainty", 0.5 + i * 0.001);
    size += orvex_json::to_string(orvex_json::Value(m)).size();
    messages.push_back(orvex_json::Value(std::move(m)));
  }
  return orvex_json::Value(orvex_json::Object{{"messages", orvex_json::Value(std::move(messages))}});
}

orvex_json::Value input_20kb() { return input_of(20000); }

void BM_StrictCallPeer(benchmark::State& state) {
  const auto input = input_20kb();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(memory_retrieval::pyfmt::json_dumps(input, true, 2));
      benchmark::DoNotOptimize(orvex_json::from_text<Output>(kReply));
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StrictCallPeer);

// What the direct call cannot do without: the peer's dump and decode, and freeing the input it
// is handed (a call owns its input; the peer reuses one). Copies are made outside the timing, as
// for the direct call.
void BM_StrictCallFloor(benchmark::State& state) {
  const auto input = input_20kb();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<orvex_json::Value> inputs(kBatch, input);
    state.ResumeTiming();
    for (auto& in : inputs) {
      benchmark::DoNotOptimize(memory_retrieval::pyfmt::json_dumps(in, true, 2));
      benchmark::DoNotOptimize(orvex_json::from_text<Output>(kReply));
      orvex_json::Value owned = std::move(in);
    }
    state.PauseTiming();
    inputs.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StrictCallFloor);

// The floor as the direct call meets it: the same work in one task on the engine, so that the
// input is freed on a worker while the bench's thread made it, as for the direct call.
void BM_StrictCallFloorOnEngine(benchmark::State& state) {
  const auto input = input_20kb();
  const auto batch = [](std::vector<orvex_json::Value>& inputs) -> orvex_engine::Task<std::size_t> {
    std::size_t parsed = 0;
    for (auto& in : inputs) {
      benchmark::DoNotOptimize(memory_retrieval::pyfmt::json_dumps(in, true, 2));
      parsed += orvex_json::from_text<Output>(kReply).has_value();
      orvex_json::Value owned = std::move(in);
    }
    co_return parsed;
  };
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<orvex_json::Value> inputs(kBatch, input);
    state.ResumeTiming();
    if (orvex_engine::block_on(engine(), batch(inputs)) != kBatch) orvex_bench::fail(state, "a decode failed");
    state.PauseTiming();
    inputs.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StrictCallFloorOnEngine);

// One hop to the engine: the direct strict call over each input in turn; how many parsed.
orvex_engine::Task<std::size_t> direct_batch(const memory_pipeline::stage::StageContext& c,
                                             std::vector<orvex_json::Value>& inputs, const orvex_json::Value& sc) {
  std::size_t parsed = 0;
  for (auto& in : inputs) {
    auto result = co_await c.call_json<Output>("observer", {"bench-model", "low"}, "observations", sc, std::move(in),
                                               std::nullopt);
    parsed += result.has_value();
  }
  co_return parsed;
}

void BM_StrictCallDirect(benchmark::State& state) {
  memory_pipeline::stage::StageContext context;
  context.llm = std::make_shared<AtOnce>(std::string(kReply));
  context.events = std::make_shared<NullEvents>();
  const auto input = input_20kb();
  const auto schema = memory_pipeline::stage::strict_object(orvex_json::Object{});
  // A stage builds its input and hands it over; the copies are made outside the timing.
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<orvex_json::Value> inputs(kBatch, input);
    state.ResumeTiming();
    if (orvex_engine::block_on(engine(), direct_batch(context, inputs, schema)) != kBatch) orvex_bench::fail(state, "a call failed");
    state.PauseTiming();
    inputs.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_StrictCallDirect);

// The direct call over inputs of 2 KB, 20 KB and 200 KB, a batch of calls per hop to the engine
// as above: its cost per kilobyte of input stays as the input grows.
void BM_StrictCallDirectGrowth(benchmark::State& state) {
  constexpr int kCalls = kBatch;
  memory_pipeline::stage::StageContext context;
  context.llm = std::make_shared<AtOnce>(std::string(kReply));
  context.events = std::make_shared<NullEvents>();
  const auto input = input_of(static_cast<std::size_t>(state.range(0)) * 2000);
  const auto schema = memory_pipeline::stage::strict_object(orvex_json::Object{});
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<orvex_json::Value> inputs(kCalls, input);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (orvex_engine::block_on(engine(), direct_batch(context, inputs, schema)) != kCalls) orvex_bench::fail(state, "a call failed");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    inputs.clear();
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["per_kb_us"] = ms[ms.size() / 2] * 1000.0 / kCalls / (static_cast<double>(state.range(0)) * 2.0);
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_StrictCallDirectGrowth)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

}  // namespace
