// One model exchange in which the model may call tools before it answers: each reply's tool calls
// run through a tool set and come back as messages until a reply calls none. Bounded by 64 model
// rounds and 128 tool calls; usage and latency add up over the rounds; every executed step goes
// to a callback. Debug spans on target "memory_retrieval::tool_loop" trace the run ("tool_loop")
// and each call ("tool.call").
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/ai/memory-retrieval/navigation.h"
#include "libs/platform/engine/task.h"

namespace memory_retrieval::tool_loop {

inline constexpr std::uint64_t kMaxRounds = 64;
inline constexpr std::uint64_t kMaxToolCalls = 128;

struct ToolLoopResult {
  memory_llm::LlmResponse response;  // usage and latency summed, no tool calls
  std::vector<navigation::NavStep> trail;
  std::uint64_t rounds = 0;
  std::uint64_t loaded_chars = 0;
  bool completed = false;  // the final reply called no tool
  navigation::StopReason stop_reason = navigation::StopReason::Answered;
};

using StepCallback = std::function<void(const navigation::NavStep&)>;

// "(no answer: the model kept calling tools after navigation stopped: [names])".
std::string fallback(const memory_llm::LlmResponse& response);

// The request, the tool set and the observer must outlive the run.
orvex_engine::Task<memory_llm::Result<ToolLoopResult>> run_tool_loop_checked(
    memory_llm::LlmRequest request, std::shared_ptr<memory_llm::LlmProvider> provider, navigation::Toolbox& tools,
    StepCallback on_step, memory_llm::stream_observer::StreamObserver* observer);
// Without an observer.
orvex_engine::Task<memory_llm::Result<ToolLoopResult>> run_tool_loop(memory_llm::LlmRequest request,
                                                                    std::shared_ptr<memory_llm::LlmProvider> provider,
                                                                    navigation::Toolbox& tools, StepCallback on_step);
// Streaming through the observer, the steps dropped.
orvex_engine::Task<memory_llm::Result<ToolLoopResult>> run_tool_loop_streaming(
    memory_llm::LlmRequest request, std::shared_ptr<memory_llm::LlmProvider> provider, navigation::Toolbox& tools,
    memory_llm::stream_observer::StreamObserver& observer);

}  // namespace memory_retrieval::tool_loop
