// One task-engine model call through `OrvexcodeProvider::generate` (retry loop, hedged race,
// tally, reading the winner) on an in-process model whose reply is a number of text deltas ready
// at once, beside draining the same reply straight from the model. Goals: the provider adds less
// than 20 µs per call and less than 1.3x per delta, both measured paired in one benchmark. Also
// measured: with a request observer (every record built and handed over) and with every built-in
// tool enabled (the prompt and the tool definitions built per call).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/fail.h"
#include "desktop/provider/orvexcode_provider.h"
#include "libs/execution/rurodi-model/tools.h"
#include "libs/platform/engine/engine.h"

namespace {

namespace op = orvexcode_provider;
namespace sc = orvexcode_message::stream::stream_chunk;
namespace rm = rurodi_model::model;
using orvex_provider::orvexcode::OrvexcodeProvider;

// A model whose reply is `deltas` text deltas and a finish, all ready at once.
class ReadyModel final : public op::LanguageModel {
 public:
  explicit ReadyModel(std::size_t deltas) : deltas_(deltas) {
    info_.id = "bench-model";
    info_.provider_id = "bench";
  }

  orvex_engine::Task<std::expected<op::ChunkStreamPtr, op::error::ProviderError>> generate(
      std::vector<op::Message>, op::GenerateOptions) const override {
    return answer(deltas_);
  }
  const op::ModelInfo& model_info() const override { return info_; }
  std::string_view provider_id() const override { return "bench"; }

 private:
  class Stream final : public op::ChunkStream {
   public:
    explicit Stream(std::size_t deltas) : left_(deltas) {}
    orvex_engine::Task<std::optional<op::StreamItem>> next() override {
      if (done_) co_return std::nullopt;
      if (left_ == 0) {
        done_ = true;
        sc::Finish finish;
        finish.usage.input_tokens = 10;
        finish.usage.output_tokens = 200;
        co_return op::StreamItem(finish);
      }
      --left_;
      co_return op::StreamItem(sc::TextDelta{"word "});
    }

   private:
    std::size_t left_;
    bool done_ = false;
  };

  static orvex_engine::Task<std::expected<op::ChunkStreamPtr, op::error::ProviderError>> answer(std::size_t deltas) {
    co_return std::make_unique<Stream>(deltas);
  }

  std::size_t deltas_;
  op::ModelInfo info_;
};

orvex_engine::Task<std::size_t> drain(op::SharedLanguageModel model) {
  std::vector<op::Message> conversation;
  conversation.push_back(op::Message::user("hi"));
  auto stream = co_await model->generate(std::move(conversation), op::GenerateOptions{});
  std::size_t bytes = 0;
  for (;;) {
    std::optional<op::StreamItem> item = co_await (*stream)->next();
    if (!item) break;
    if (const auto* delta = std::get_if<sc::TextDelta>(&**item)) bytes += delta->delta.size();
  }
  co_return bytes;
}

// The benchmark loop runs inside one task on the engine, so no iteration pays for a hand-over
// between threads.
orvex_engine::Task<void> drain_all(benchmark::State& state, op::SharedLanguageModel model) {
  for (auto _ : state) benchmark::DoNotOptimize(co_await drain(model));
}

void BM_DrainDirectly(benchmark::State& state) {
  orvex_engine::Engine engine(1);
  auto model = std::make_shared<ReadyModel>(static_cast<std::size_t>(state.range(0)));
  orvex_engine::block_on(engine, drain_all(state, model));
  state.counters["deltas"] = static_cast<double>(state.range(0));
}

orvex_engine::Task<void> generate_all(benchmark::State& state, std::shared_ptr<OrvexcodeProvider> provider,
                                      std::vector<std::string> tools) {
  const std::vector<rm::Message> conversation(1, rm::UserMessage{"hi"});
  for (auto _ : state) {
    rm::Generated got =
        co_await provider->generate(rm::CallValue{}, "You help.", "Nothing yet.", conversation, tools);
    if (!got) orvex_bench::fail(state, got.error().message.c_str());
    benchmark::DoNotOptimize(got);
  }
}

enum class Variant { bare, observed, all_tools };

void generate(benchmark::State& state, Variant variant) {
  orvex_engine::Engine engine(1);
  auto provider = OrvexcodeProvider::over(std::make_shared<ReadyModel>(static_cast<std::size_t>(state.range(0))),
                                          "bench-model", std::nullopt, {});
  provider->set_progress(std::make_shared<orvex_provider::progress::FirstProgress>(),
                         std::make_shared<orvex_provider::progress::StallBoard>());
  std::size_t records = 0;
  if (variant == Variant::observed) {
    provider->set_observer(std::make_shared<const std::function<void(std::string_view, const orvex_json::Value&)>>(
        [&records](std::string_view, const orvex_json::Value&) { ++records; }));
  }
  std::vector<std::string> tools;
  if (variant == Variant::all_tools) {
    for (const auto& spec : rurodi_model::tools::table()) tools.emplace_back(spec.name);
    tools.emplace_back("execute_typescript");
  }
  orvex_engine::block_on(engine, generate_all(state, provider, std::move(tools)));
  state.counters["deltas"] = static_cast<double>(state.range(0));
  benchmark::DoNotOptimize(records);
}

void BM_Generate(benchmark::State& state) { generate(state, Variant::bare); }
void BM_GenerateObserved(benchmark::State& state) { generate(state, Variant::observed); }
void BM_GenerateAllTools(benchmark::State& state) { generate(state, Variant::all_tools); }

// The two goals measured paired: each iteration drains the model directly and through the
// provider, with no deltas and with the argument's number, alternating which side goes first, so
// that the machine's load falls on both sides alike. `per_delta` is the provider's cost per delta
// over the drain's, `added_us` what the provider adds to a call without deltas.
orvex_engine::Task<void> paired_all(benchmark::State& state, std::size_t deltas) {
  using Clock = std::chrono::steady_clock;
  const auto empty = std::make_shared<ReadyModel>(0);
  const auto full = std::make_shared<ReadyModel>(deltas);
  auto over = [](op::SharedLanguageModel model) {
    auto provider = OrvexcodeProvider::over(std::move(model), "bench-model", std::nullopt, {});
    provider->set_progress(std::make_shared<orvex_provider::progress::FirstProgress>(),
                           std::make_shared<orvex_provider::progress::StallBoard>());
    return provider;
  };
  const auto empty_provider = over(empty);
  const auto full_provider = over(full);
  const std::vector<rm::Message> conversation(1, rm::UserMessage{"hi"});
  const std::vector<std::string> tools;
  Clock::duration drained[2]{};
  Clock::duration generated[2]{};
  bool drain_first = true;
  for (auto _ : state) {
    for (int side = 0; side < 2; ++side) {
      const bool drain_now = (side == 0) == drain_first;
      for (int with = 0; with < 2; ++with) {
        const auto start = Clock::now();
        if (drain_now) {
          op::SharedLanguageModel model = with == 1 ? full : empty;
          benchmark::DoNotOptimize(co_await drain(std::move(model)));
          drained[with] += Clock::now() - start;
        } else {
          const auto& provider = with == 1 ? full_provider : empty_provider;
          rm::CallValue call;
          std::string system = "You help.";
          std::string task = "Nothing yet.";
          rm::Generated got = co_await provider->generate(std::move(call), std::move(system), std::move(task),
                                                          conversation, tools);
          generated[with] += Clock::now() - start;
          if (!got) orvex_bench::fail(state, got.error().message.c_str());
          benchmark::DoNotOptimize(got);
        }
      }
    }
    drain_first = !drain_first;
  }
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double iterations = static_cast<double>(state.iterations());
  state.counters["per_delta"] = seconds(generated[1] - generated[0]) / seconds(drained[1] - drained[0]);
  state.counters["added_us"] = seconds(generated[0] - drained[0]) / iterations * 1e6;
}

void BM_GenerateOverDrain(benchmark::State& state) {
  orvex_engine::Engine engine(1);
  orvex_engine::block_on(engine, paired_all(state, static_cast<std::size_t>(state.range(0))));
  state.counters["deltas"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_DrainDirectly)->Arg(0)->Arg(200)->UseRealTime();
BENCHMARK(BM_GenerateOverDrain)->Arg(200)->UseRealTime();
BENCHMARK(BM_Generate)->Arg(0)->Arg(200)->UseRealTime();
BENCHMARK(BM_GenerateObserved)->Arg(200)->UseRealTime();
BENCHMARK(BM_GenerateAllTools)->Arg(200)->UseRealTime();

}  // namespace
