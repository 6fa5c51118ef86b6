#pragma once
// A model provider for tests of the memory's model users: it answers scripted replies in order
// (or a scripted error), records every request it was given, and fails with "no scripted reply"
// when the script runs out (or, once given one, asks its handler for the answer). The observer logs each call it gets, in order, and fails on demand.
// Header only; tests link memory_llm themselves.
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "libs/ai/memory-llm/memory_llm.h"

namespace memory_llm {
// How test failures show an error: its label and its text.
inline void PrintTo(const LlmError& error, std::ostream* out) {
  *out << error.label() << ": " << error.message;
}
}  // namespace memory_llm

namespace orvex_testing {

class FakeLlmProvider : public memory_llm::LlmProvider {
 public:
  using Answer = std::variant<memory_llm::LlmResponse, memory_llm::LlmError>;

  void reply(memory_llm::LlmResponse response) { push(std::move(response)); }
  void fail(memory_llm::LlmError error) { push(std::move(error)); }
  // Answers every request the script does not, from the request alone.
  void otherwise(std::function<Answer(const memory_llm::LlmRequest&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // Whether requests are kept for `requests` (they are unless told).
  void keep_requests(bool keep) {
    std::lock_guard lock(mutex_);
    keep_ = keep;
  }

  std::vector<memory_llm::LlmRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }

  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete(
      const memory_llm::LlmRequest& request) override {
    co_return next(request);
  }
  orvex_engine::Task<memory_llm::Result<memory_llm::LlmResponse>> complete_streaming_checked(
      const memory_llm::LlmRequest& request, memory_llm::stream_observer::StreamObserver& observer) override {
    auto answer = next(request);
    if (answer && !answer->text.empty()) {
      if (auto ok = co_await observer.observe(answer->text); !ok) co_return std::unexpected(std::move(ok.error()));
    }
    co_return answer;
  }
  orvex_engine::Task<orvex_json::Value> status() override {
    co_return orvex_json::Value(orvex_json::Object{{"provider", orvex_json::Value("fake")}});
  }

 private:
  void push(Answer a) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(a));
  }
  memory_llm::Result<memory_llm::LlmResponse> next(const memory_llm::LlmRequest& request) {
    std::lock_guard lock(mutex_);
    if (keep_) requests_.push_back(request);
    Answer a;
    if (!script_.empty()) {
      a = std::move(script_.front());
      script_.pop_front();
    } else if (handler_) {
      a = handler_(request);
    } else {
      return std::unexpected(memory_llm::LlmError::other("no scripted reply"));
    }
    if (auto* error = std::get_if<memory_llm::LlmError>(&a)) return std::unexpected(std::move(*error));
    return std::get<memory_llm::LlmResponse>(std::move(a));
  }

  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::vector<memory_llm::LlmRequest> requests_;
  std::function<Answer(const memory_llm::LlmRequest&)> handler_;
  bool keep_ = true;
};

// Logs "checkpoint", "observe:<text>" and "observe:restart"; fails the n-th call (from 1) when asked.
class LoggingObserver : public memory_llm::stream_observer::StreamObserver {
 public:
  std::vector<std::string> log;
  std::size_t fail_at = 0;  // 0: never
  memory_llm::LlmError failure = memory_llm::LlmError::other("observer failed");

  orvex_engine::Task<memory_llm::Result<void>> checkpoint() override { co_return note("checkpoint"); }
  orvex_engine::Task<memory_llm::Result<void>> observe(std::optional<std::string> piece) override {
    co_return note(piece ? "observe:" + *piece : std::string("observe:restart"));
  }

 private:
  memory_llm::Result<void> note(std::string entry) {
    log.push_back(std::move(entry));
    if (fail_at != 0 && log.size() == fail_at) return std::unexpected(failure);
    return {};
  }
};

}  // namespace orvex_testing
