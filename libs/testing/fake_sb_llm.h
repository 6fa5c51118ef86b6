#pragma once
// A book model for tests of SourceBooks' model users: it answers scripted replies or errors in
// order (those scripted for a request's purpose first, then the common ones, then the responder,
// then the purpose's standing answer), records every request it was given (with the clock reading when one is given), and
// fails with `Invalid` "no scripted reply" when the script runs out. Each request stays in flight
// across several turns of the engine, and the fake notes whether two requests of the same purpose were
// ever in flight at once. Held (`hold`), every request waits once recorded until `release` lets
// it go, in the order they came. Header only; tests link sb_llm themselves.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/sourcebook/sb-llm/llm.h"

namespace sb_llm {
inline void PrintTo(const LlmError& error, std::ostream* out) { *out << error.to_string(); }
}  // namespace sb_llm

namespace orvex_testing {

class FakeSbLlm : public sb_llm::LlmProvider {
 public:
  using Answer = std::variant<sb_llm::Reply, sb_llm::LlmError>;
  // Computes an answer from the request instead of taking the next scripted one.
  using Responder = std::function<Answer(const sb_llm::Request&)>;

  void reply(sb_llm::Reply reply) { push(std::move(reply)); }
  void reply_text(std::string text, std::int64_t input = 0, std::int64_t output = 0) {
    push(sb_llm::Reply{std::move(text), {}, input, output});
  }
  void fail(sb_llm::LlmError error) { push(std::move(error)); }
  // The next answer to a request of this purpose.
  void answer_for(const std::string& purpose, Answer a) {
    std::lock_guard lock(mutex_);
    by_purpose_[purpose].push_back(std::move(a));
  }
  void reply_for(const std::string& purpose, std::string text, std::int64_t input = 0, std::int64_t output = 0) {
    answer_for(purpose, sb_llm::Reply{std::move(text), {}, input, output});
  }
  // What a request of this purpose gets when nothing else answers it.
  void standing(const std::string& purpose, std::string text) {
    std::lock_guard lock(mutex_);
    standing_[purpose] = std::move(text);
  }
  // The requests of one purpose, in order.
  std::vector<sb_llm::Request> requests_for(std::string_view purpose) const {
    std::lock_guard lock(mutex_);
    std::vector<sb_llm::Request> out;
    for (const auto& request : requests_) {
      if (request.purpose == purpose) out.push_back(request);
    }
    return out;
  }
  void respond_with(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
  }
  // Read on every request; its reading is kept beside the request.
  void set_clock(std::function<std::chrono::nanoseconds()> now) {
    std::lock_guard lock(mutex_);
    now_ = std::move(now);
  }

  // Requests from now on wait at a new gate; `release` lets `n` of them (waiting or still to come)
  // through it.
  void hold() {
    std::lock_guard lock(mutex_);
    gate_ = std::make_shared<orvex_engine::Channel<int>>(kGateRoom);
  }
  void release(std::size_t n = 1) {
    std::shared_ptr<orvex_engine::Channel<int>> gate;
    {
      std::lock_guard lock(mutex_);
      gate = gate_;
    }
    for (std::size_t i = 0; gate && i < n && i < kGateRoom; ++i) gate->try_send(1);
  }

  std::vector<sb_llm::Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::chrono::nanoseconds> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }
  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  bool overlapped() const { return overlapped_.load(); }

  std::string name() const override { return "fake"; }
  orvex_engine::Task<sb_llm::ProviderStatus> status() override {
    co_return sb_llm::ProviderStatus{"fake", std::nullopt, std::nullopt, true};
  }
  orvex_engine::Task<sb_llm::Result<sb_llm::Reply>> complete(sb_llm::Request request, sb_llm::OnText on_text) override {
    const std::string purpose = request.purpose;
    {
      std::lock_guard lock(mutex_);
      if (in_flight_[purpose]++ != 0) overlapped_ = true;
    }
    std::shared_ptr<orvex_engine::Channel<int>> gate;
    {
      std::lock_guard lock(mutex_);
      gate = gate_;
    }
    auto answer = next(request);
    if (gate) co_await gate->recv();
    for (int turn = 0; turn < kTurnsInFlight; ++turn) co_await orvex_engine::yield();
    {
      std::lock_guard lock(mutex_);
      --in_flight_[purpose];
    }
    if (answer && on_text && !answer->text.empty()) (*on_text)(answer->text);
    co_return answer;
  }

 private:
  // Long enough for another task to reach the model if nothing held it back.
  static constexpr int kTurnsInFlight = 64;

  void push(Answer a) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(a));
  }
  sb_llm::Result<sb_llm::Reply> next(const sb_llm::Request& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (now_) times_.push_back(now_());
    Answer a;
    if (auto own = by_purpose_.find(request.purpose); own != by_purpose_.end() && !own->second.empty()) {
      a = std::move(own->second.front());
      own->second.pop_front();
    } else if (!script_.empty()) {
      a = std::move(script_.front());
      script_.pop_front();
    } else if (responder_) {
      a = responder_(request);
    } else if (auto fallback = standing_.find(request.purpose); fallback != standing_.end()) {
      a = sb_llm::Reply{fallback->second, {}, 0, 0};
    } else {
      return std::unexpected(sb_llm::LlmError::invalid("no scripted reply"));
    }
    if (auto* error = std::get_if<sb_llm::LlmError>(&a)) return std::unexpected(std::move(*error));
    return std::get<sb_llm::Reply>(std::move(a));
  }

  mutable std::mutex mutex_;
  std::deque<Answer> script_;
  std::map<std::string, std::deque<Answer>> by_purpose_;
  std::map<std::string, std::string> standing_;
  Responder responder_;
  std::function<std::chrono::nanoseconds()> now_;
  std::vector<sb_llm::Request> requests_;
  std::vector<std::chrono::nanoseconds> times_;
  std::map<std::string, int> in_flight_;  // by purpose
  std::atomic<bool> overlapped_{false};
  static constexpr std::size_t kGateRoom = 4096;
  std::shared_ptr<orvex_engine::Channel<int>> gate_;
};

}  // namespace orvex_testing
