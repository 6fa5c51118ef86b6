#include "libs/ai/memory-retrieval/tool_loop.h"

#include <limits>

#include "libs/ai/memory-retrieval/pyfmt.h"
#include "libs/platform/span/span.h"

namespace memory_retrieval::tool_loop {

namespace {

constexpr std::string_view kTarget = "memory_retrieval::tool_loop";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::string fallback(const memory_llm::LlmResponse& response) {
  orvex_json::Array names;
  for (const auto& call : response.tool_calls) names.push_back(orvex_json::Value(call.name));
  return "(no answer: the model kept calling tools after navigation stopped: " +
         pyfmt::json_dumps(orvex_json::Value(std::move(names))) + ")";
}

orvex_engine::Task<memory_llm::Result<ToolLoopResult>> run_tool_loop_checked(
    memory_llm::LlmRequest request, std::shared_ptr<memory_llm::LlmProvider> provider, navigation::Toolbox& tools,
    StepCallback on_step, memory_llm::stream_observer::StreamObserver* observer) {
  auto loop_span = orvex_span::Span::open(orvex_log::Level::debug, kTarget, "tool_loop",
                                          {"memory.stage", "rounds", "tool_calls"});
  loop_span.record("memory.stage", request.stage);
  std::vector<memory_llm::ChatMessage> conversation = request.messages;
  memory_llm::Usage usage;
  std::uint64_t latency = 0;
  std::uint64_t rounds = 0;
  std::uint64_t calls = 0;
  memory_llm::LlmResponse reply;
  bool completed = true;
  while (true) {
    if (rounds >= kMaxRounds) co_return std::unexpected(memory_llm::LlmError::rejected("Model round budget exhausted"));
    if (observer != nullptr) {
      if (auto ok = co_await observer->checkpoint(); !ok) co_return std::unexpected(std::move(ok.error()));
    }
    ++rounds;
    auto offered = tools.tools();
    const bool offers_tools = !offered.empty();
    memory_llm::LlmRequest round = request;
    round.messages = conversation;
    round.tools = std::move(offered);
    memory_llm::Result<memory_llm::LlmResponse> answer;
    if (observer != nullptr) {
      if (rounds > 1) {
        if (auto ok = co_await observer->observe(std::nullopt); !ok) co_return std::unexpected(std::move(ok.error()));
      }
      answer = co_await provider->complete_streaming_checked(round, *observer);
    } else {
      answer = co_await provider->complete(round);
    }
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    reply = std::move(*answer);
    usage += reply.usage;
    latency = saturating_add(latency, reply.latency_ms);
    if (reply.tool_calls.empty()) break;
    if (!offers_tools) {
      if (reply.text.empty()) reply.text = fallback(reply);
      completed = false;
      break;
    }
    const std::uint64_t left = calls >= kMaxToolCalls ? 0 : kMaxToolCalls - calls;
    if (reply.tool_calls.size() > left) {
      co_return std::unexpected(memory_llm::LlmError::rejected("Tool call budget exhausted"));
    }
    conversation.push_back({memory_llm::Role::Assistant, reply.text, reply.tool_calls, std::nullopt, std::nullopt});
    for (const auto& call : reply.tool_calls) {
      if (observer != nullptr) {
        if (auto ok = co_await observer->checkpoint(); !ok) co_return std::unexpected(std::move(ok.error()));
      }
      calls = saturating_add(calls, 1);
      auto call_span = orvex_span::Span::open(orvex_log::Level::debug, kTarget, "tool.call",
                                              {"otel.name", "tool.name", "tool.round", "tool.note", "tool.result_chars"});
      call_span.record("otel.name", "tool " + call.name);
      call_span.record("tool.name", call.name);
      call_span.record("tool.round", rounds);
      auto executed = co_await call_span.enter(tools.execute_in_context(call, conversation));
      if (!executed) co_return std::unexpected(std::move(executed.error()));
      auto& [text, step] = *executed;
      call_span.record("tool.note", step.note);
      call_span.record("tool.result_chars", static_cast<std::uint64_t>(text.size()));
      call_span.close();
      conversation.push_back({memory_llm::Role::Tool, std::move(text), {}, call.id, std::nullopt});
      if (step.note != "skipped" && on_step) on_step(step);
    }
  }
  if (observer != nullptr) {
    if (auto ok = co_await observer->checkpoint(); !ok) co_return std::unexpected(std::move(ok.error()));
  }
  loop_span.record("rounds", rounds);
  loop_span.record("tool_calls", calls);
  loop_span.close();
  ToolLoopResult result;
  result.response = std::move(reply);
  result.response.usage = usage + tools.tool_usage();
  result.response.latency_ms = latency;
  result.response.tool_calls.clear();
  result.trail = tools.trail();
  result.rounds = rounds;
  result.loaded_chars = tools.loaded_chars();
  result.completed = completed;
  result.stop_reason = tools.stop_reason().value_or(navigation::StopReason::Answered);
  co_return result;
}

orvex_engine::Task<memory_llm::Result<ToolLoopResult>> run_tool_loop(memory_llm::LlmRequest request,
                                                                    std::shared_ptr<memory_llm::LlmProvider> provider,
                                                                    navigation::Toolbox& tools, StepCallback on_step) {
  return run_tool_loop_checked(std::move(request), std::move(provider), tools, std::move(on_step), nullptr);
}

orvex_engine::Task<memory_llm::Result<ToolLoopResult>> run_tool_loop_streaming(
    memory_llm::LlmRequest request, std::shared_ptr<memory_llm::LlmProvider> provider, navigation::Toolbox& tools,
    memory_llm::stream_observer::StreamObserver& observer) {
  return run_tool_loop_checked(std::move(request), std::move(provider), tools, [](const navigation::NavStep&) {},
                               &observer);
}

}  // namespace memory_retrieval::tool_loop
