// An in-process language model for the provider tests: every `generate` call takes the next reply
// of its script, a stream whose items the test releases one by one (or an error before any
// stream), and records what it was sent.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/engine/channel.h"

namespace orvex_provider::testing_model {

namespace op = orvexcode_provider;

// One reply: items pushed by the test, then its end.
// Copies share the reply.
class Reply {
 public:
  Reply() : state_(std::make_shared<State>()) {}

  void push(op::StreamChunk item) const { state_->items.try_send(op::StreamItem(std::move(item))); }
  void fail(op::error::ProviderError error) const { state_->items.try_send(std::unexpected(std::move(error))); }
  void end() const { state_->items.close(); }
  // `generate` answers this error instead of a stream; set before the call is made.
  void refuse(op::error::ProviderError error) const {
    std::lock_guard lock(state_->mu);
    state_->refused = std::move(error);
  }

 private:
  friend class ScriptedModel;
  struct State {
    orvex_engine::Channel<op::StreamItem> items{1024};
    std::mutex mu;
    std::optional<op::error::ProviderError> refused;
  };
  std::shared_ptr<State> state_;
};

class ScriptedModel final : public op::LanguageModel {
 public:
  explicit ScriptedModel(bool reasoning = true) {
    info_.id = "scripted-model";
    info_.provider_id = "scripted";
    info_.capabilities.reasoning = reasoning;
  }

  // The reply of call number `call` (from 0), made on first mention: a reply nobody pushes to
  // never sends anything.
  Reply reply(std::size_t call) {
    std::lock_guard lock(mu_);
    while (replies_.size() <= call) replies_.emplace_back();
    return replies_[call];
  }

  std::size_t calls() const { return calls_.load(); }
  std::vector<op::Message> conversation(std::size_t call) const {
    std::lock_guard lock(mu_);
    return sent_.at(call).first;
  }
  op::GenerateOptions options(std::size_t call) const {
    std::lock_guard lock(mu_);
    return sent_.at(call).second;
  }

  orvex_engine::Task<std::expected<op::ChunkStreamPtr, op::error::ProviderError>> generate(
      std::vector<op::Message> conversation, op::GenerateOptions options) const override {
    Reply got;
    {
      std::lock_guard lock(mu_);
      const std::size_t call = sent_.size();
      while (replies_.size() <= call) replies_.emplace_back();
      got = replies_[call];
      sent_.emplace_back(std::move(conversation), std::move(options));
    }
    ++calls_;
    return answer(std::move(got));
  }

  const op::ModelInfo& model_info() const override { return info_; }
  std::string_view provider_id() const override { return "scripted"; }

 private:
  class Stream final : public op::ChunkStream {
   public:
    explicit Stream(std::shared_ptr<Reply::State> reply) : reply_(std::move(reply)) {}
    orvex_engine::Task<std::optional<op::StreamItem>> next() override { co_return co_await reply_->items.recv(); }

   private:
    std::shared_ptr<Reply::State> reply_;
  };

  static orvex_engine::Task<std::expected<op::ChunkStreamPtr, op::error::ProviderError>> answer(Reply reply) {
    std::optional<op::error::ProviderError> refused;
    {
      std::lock_guard lock(reply.state_->mu);
      refused = reply.state_->refused;
    }
    if (refused) co_return std::unexpected(std::move(*refused));
    co_return std::make_unique<Stream>(reply.state_);
  }

  op::ModelInfo info_;
  mutable std::mutex mu_;
  mutable std::deque<Reply> replies_;
  mutable std::vector<std::pair<std::vector<op::Message>, op::GenerateOptions>> sent_;
  mutable std::atomic<std::size_t> calls_{0};
};

}  // namespace orvex_provider::testing_model
