// The conversation window and result shaping on long conversations.
//
// BM_CoveragePlan plans the fast lane's coverage window over 2,000 and 20,000 messages whose
// newest 300 the observer has not noted: the suffix sums are made once, so the long conversation
// should cost at most 12 times the short one.
//
// BM_Shape shapes 2,000 messages (the person's lines, replies with a tool call, and a result every
// fourth message, one in three of them long enough to elide) against BM_Copy, which only copies
// them: shaping should cost at most twice the copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/chat/budget.h"
#include "desktop/chat/coverage.h"
#include "libs/platform/json/value.h"

namespace {

using rurodi_model::model::AssistantMessage;
using rurodi_model::model::Message;
using rurodi_model::model::ToolCall;
using rurodi_model::model::UserMessage;

std::vector<Message> conversation(std::uint64_t length) {
  std::vector<Message> out;
  out.reserve(length);
  for (std::uint64_t i = 0; i < length; ++i) {
    if (i % 4 == 3) {
      const std::size_t body = i % 3 == 0 ? 6000 : 400;
      out.push_back(UserMessage{"<result>{\"runId\":\"run-" + std::to_string(i) + "\",\"text\":\"" +
                                std::string(body, 'r') + "\"}</result>"});
    } else if (i % 2 == 0) {
      out.push_back(UserMessage{"please look at item " + std::to_string(i) + " of the list and tell me what it holds"});
    } else {
      orvex_json::Object args;
      args.push_back("code", "await wm.app.list({ limit: " + std::to_string(i) + " })");
      out.push_back(AssistantMessage{"<say>Item " + std::to_string(i) + " is done.</say>",
                                     {ToolCall{"call-" + std::to_string(i), "run", orvex_json::Value(std::move(args))}}});
    }
  }
  return out;
}

void BM_CoveragePlan(benchmark::State& state) {
  const std::vector<Message> messages = conversation(static_cast<std::uint64_t>(state.range(0)));
  constexpr std::uint64_t reserve = 32000, limit = 128000;
  const std::uint64_t observed = messages.size() - 300;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvex_chat::chat::coverage::plan(messages, messages.size(), {reserve + 8000, reserve},
                                                              {limit, reserve}, true, observed));
  }
}

void BM_Shape(benchmark::State& state) {
  const std::vector<Message> messages = conversation(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(orvex_chat::chat::budget::shape(messages));
}

void BM_Copy(benchmark::State& state) {
  const std::vector<Message> messages = conversation(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<Message> copy = messages;
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK(BM_CoveragePlan)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Shape)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Copy)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
