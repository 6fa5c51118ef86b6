// A model provider that traces every call of the provider it wraps: one "llm.call" span (info,
// target "memory_llm::traced") per call with the request's shape, the answer's size and token use,
// time to the first streamed text, restarts and the error kind. The wrapped call runs with the span
// as its task's current span, so the binding below records its tally there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/platform/span/span.h"

namespace memory_llm::traced {

inline constexpr std::string_view kTarget = "memory_llm::traced";

// Records "otel.status_code" = "error" and "otel.status_description" = the error's text.
void record_error(const orvex_span::Span& span, std::string_view description);

// Milliseconds between two instants: whole seconds times 1000 plus the sub-second part, saturating.
std::uint64_t elapsed_ms(std::chrono::steady_clock::duration elapsed) noexcept;

// Sits between the caller's observer and the wrapped provider to take the call's timings.
class TimedObserver final : public stream_observer::StreamObserver {
 public:
  explicit TimedObserver(stream_observer::StreamObserver& inner)
      : inner_(inner), started_(std::chrono::steady_clock::now()) {}

  std::optional<orvexcode_message::attempt_record::CapturedAttempt> captured_attempt() const override {
    return inner_.captured_attempt();
  }
  std::shared_ptr<orvex_request_phases::admission::Admission> request_admission() const override {
    return inner_.request_admission();
  }
  orvex_engine::Task<Result<void>> checkpoint() override;
  bool checks() const noexcept override { return inner_.checks(); }
  orvex_engine::Task<Result<void>> observe(std::optional<std::string> piece) override;

  // 0 until the first text piece; then its elapsed milliseconds plus 1 (saturating).
  std::uint64_t first_text() const noexcept { return first_text_.load(std::memory_order_relaxed); }
  std::uint64_t restarts() const noexcept { return restarts_.load(std::memory_order_relaxed); }

 private:
  stream_observer::StreamObserver& inner_;
  std::atomic<std::uint64_t> first_text_{0};
  std::atomic<std::uint64_t> restarts_{0};
  std::chrono::steady_clock::time_point started_;
};

class TracedProvider final : public LlmProvider {
 public:
  static std::shared_ptr<TracedProvider> create(std::string_view name, std::shared_ptr<LlmProvider> inner) {
    return std::make_shared<TracedProvider>(name, std::move(inner));
  }
  TracedProvider(std::string_view name, std::shared_ptr<LlmProvider> inner)
      : name_(name), inner_(std::move(inner)) {}

  // The "llm.call" span with its start values; disabled when info spans of the target are off.
  orvex_span::Span span(const LlmRequest& request, bool streamed) const;
  // Records the end values of a call's result on the span.
  static void finish(const orvex_span::Span& span, const Result<LlmResponse>& result);

  std::shared_ptr<LlmProvider> for_memory(MemoryScope scope) override;
  orvex_engine::Task<Result<LlmResponse>> complete(const LlmRequest& request) override;
  orvex_engine::Task<Result<LlmResponse>> complete_streaming_checked(
      const LlmRequest& request, stream_observer::StreamObserver& observer) override;
  orvex_engine::Task<orvex_json::Value> status() override { return inner_->status(); }
  orvex_engine::Task<std::vector<std::string>> models() override { return inner_->models(); }

 private:
  std::string name_;
  std::shared_ptr<LlmProvider> inner_;
};

}  // namespace memory_llm::traced
