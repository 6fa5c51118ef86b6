#include "libs/ai/memory-llm/traced.h"

#include <limits>

namespace memory_llm::traced {

namespace {

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

}  // namespace

void record_error(const orvex_span::Span& span, std::string_view description) { span.record_error(description); }

std::uint64_t elapsed_ms(std::chrono::steady_clock::duration elapsed) noexcept {
  using namespace std::chrono;
  if (elapsed.count() <= 0) return 0;
  const auto secs = duration_cast<seconds>(elapsed);
  const auto sub = duration_cast<nanoseconds>(elapsed - secs).count();
  const auto whole = static_cast<std::uint64_t>(secs.count());
  if (whole > kTop / 1000) return kTop;
  const std::uint64_t ms = whole * 1000;
  const auto part = static_cast<std::uint64_t>(sub / 1'000'000);
  return ms > kTop - part ? kTop : ms + part;
}

orvex_engine::Task<Result<void>> TimedObserver::checkpoint() { co_return co_await inner_.checkpoint(); }

orvex_engine::Task<Result<void>> TimedObserver::observe(std::optional<std::string> piece) {
  const bool text = piece.has_value();
  auto result = co_await inner_.observe(std::move(piece));
  if (!result) co_return result;
  if (text) {
    const std::uint64_t ms = elapsed_ms(std::chrono::steady_clock::now() - started_);
    std::uint64_t expected = 0;
    first_text_.compare_exchange_strong(expected, ms == kTop ? kTop : ms + 1, std::memory_order_relaxed);
  } else {
    restarts_.fetch_add(1, std::memory_order_relaxed);
  }
  co_return result;
}

orvex_span::Span TracedProvider::span(const LlmRequest& request, bool streamed) const {
  auto span = orvex_span::Span::open(
      orvex_log::Level::info, kTarget, "llm.call",
      {"otel.name", "otel.kind", "otel.status_code", "otel.status_description", "gen_ai.operation.name",
       "gen_ai.provider.name", "gen_ai.request.model", "gen_ai.response.model", "gen_ai.usage.input_tokens",
       "gen_ai.usage.output_tokens", "gen_ai.usage.reasoning_tokens", "memory.stage", "llm.effort", "llm.streamed",
       "llm.messages", "llm.prompt_chars", "llm.tools", "llm.schema", "llm.ttft_ms", "llm.restarts",
       "llm.tool_calls", "llm.output_chars", "llm.reasoning_chars", "llm.finish", "error.type"});
  if (!span.enabled()) return span;
  std::uint64_t prompt_chars = request.system.size();
  for (const auto& message : request.messages) prompt_chars += message.content.size();
  span.record("otel.name", "llm " + request.stage);
  span.record("otel.kind", "client");
  span.record("gen_ai.operation.name", "chat");
  span.record("gen_ai.provider.name", name_);
  span.record("gen_ai.request.model", request.model);
  span.record("memory.stage", request.stage);
  span.record("llm.effort", request.effort);
  span.record("llm.streamed", streamed);
  span.record("llm.messages", static_cast<std::uint64_t>(request.messages.size()));
  span.record("llm.prompt_chars", prompt_chars);
  span.record("llm.tools", static_cast<std::uint64_t>(request.tools.size()));
  span.record("llm.schema", request.schema_name.value_or(""));
  return span;
}

void TracedProvider::finish(const orvex_span::Span& span, const Result<LlmResponse>& result) {
  if (!span.enabled()) return;
  if (result) {
    span.record("gen_ai.response.model", result->model);
    span.record("gen_ai.usage.input_tokens", result->usage.input_tokens);
    span.record("gen_ai.usage.output_tokens", result->usage.output_tokens);
    span.record("gen_ai.usage.reasoning_tokens", result->usage.reasoning_tokens);
    span.record("llm.tool_calls", static_cast<std::uint64_t>(result->tool_calls.size()));
    span.record("llm.output_chars", static_cast<std::uint64_t>(result->text.size()));
  } else {
    span.record("error.type", result.error().label());
    record_error(span, result.error().to_string());
  }
}

std::shared_ptr<LlmProvider> TracedProvider::for_memory(MemoryScope scope) {
  auto bound = inner_->for_memory(std::move(scope));
  if (!bound) return nullptr;
  return create(name_, std::move(bound));
}

orvex_engine::Task<Result<LlmResponse>> TracedProvider::complete(const LlmRequest& request) {
  auto call = span(request, false);
  auto result = co_await call.enter(inner_->complete(request));
  finish(call, result);
  co_return result;
}

orvex_engine::Task<Result<LlmResponse>> TracedProvider::complete_streaming_checked(
    const LlmRequest& request, stream_observer::StreamObserver& observer) {
  auto call = span(request, true);
  TimedObserver timed(observer);
  auto result = co_await call.enter(inner_->complete_streaming_checked(request, timed));
  if (const std::uint64_t first = timed.first_text(); first != 0) call.record("llm.ttft_ms", first - 1);
  call.record("llm.restarts", timed.restarts());
  finish(call, result);
  co_return result;
}

}  // namespace memory_llm::traced
