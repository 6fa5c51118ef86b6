#pragma once
// A model adapter for tests of the adapters' callers: `generate` answers a scripted stream of
// items (or a scripted error) and records the conversation and options it was given; it notes
// whether a request admission was in effect on the task during `generate` and during each `next`.
// `with_model` answers the sibling scripted for that name, else null. Header only; tests link
// orvexcode_provider themselves.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/agent/provider/request-phases/admission.h"

namespace orvex_testing {

class ScriptedLanguageModel final : public orvexcode_provider::LanguageModel {
 public:
  using StreamItem = orvexcode_provider::StreamItem;
  using ProviderError = orvexcode_provider::error::ProviderError;

  // What the adapter saw of one call.
  struct Seen {
    std::vector<orvexcode_provider::Message> conversation;
    orvexcode_provider::GenerateOptions options;
    std::vector<bool> admitted;  // at `generate`, then at each `next`
  };

  explicit ScriptedLanguageModel(std::string id, std::string provider = "scripted") : provider_(std::move(provider)) {
    info_.id = id;
    info_.name = id;
    info_.provider_id = provider_;
  }

  // Every later call streams these items.
  void stream(std::vector<StreamItem> items) {
    std::lock_guard lock(state_->mu);
    state_->items = std::move(items);
    state_->refusal.reset();
  }
  // Every later call fails to start with this error.
  void refuse(ProviderError error) {
    std::lock_guard lock(state_->mu);
    state_->refusal = std::move(error);
  }
  void set_admission(bool supported) { admission_ = supported; }
  void set_route(std::optional<std::string> route) { route_ = std::move(route); }
  void add_sibling(std::string id, std::shared_ptr<const LanguageModel> model) {
    siblings_[std::move(id)] = std::move(model);
  }

  std::vector<Seen> calls() const {
    std::lock_guard lock(state_->mu);
    return state_->calls;
  }

  orvex_engine::Task<std::expected<orvexcode_provider::ChunkStreamPtr, ProviderError>> generate(
      std::vector<orvexcode_provider::Message> conversation, orvexcode_provider::GenerateOptions options) const override {
    auto state = state_;
    std::lock_guard lock(state->mu);
    state->calls.push_back({std::move(conversation), std::move(options), {admitted()}});
    if (state->refusal) co_return std::unexpected(*state->refusal);
    co_return std::make_unique<Stream>(state, state->calls.size() - 1, state->items);
  }
  const orvexcode_provider::ModelInfo& model_info() const override { return info_; }
  std::string_view provider_id() const override { return provider_; }
  bool supports_credential_admission() const override { return admission_; }
  std::optional<std::string> native_route_identity() const override { return route_; }
  std::expected<orvexcode_provider::SharedLanguageModel, ProviderError> with_model(std::string_view id) const override {
    auto found = siblings_.find(std::string(id));
    if (found == siblings_.end()) return orvexcode_provider::SharedLanguageModel();
    return found->second;
  }

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<StreamItem> items;
    std::optional<ProviderError> refusal;
    std::vector<Seen> calls;
  };

  static bool admitted() {
    const auto* current = orvex_request_phases::admission::current().get();
    return current != nullptr && *current != nullptr;
  }

  class Stream final : public orvexcode_provider::ChunkStream {
   public:
    Stream(std::shared_ptr<State> state, std::size_t call, std::vector<StreamItem> items)
        : state_(std::move(state)), call_(call), items_(std::move(items)) {}
    orvex_engine::Task<std::optional<StreamItem>> next() override {
      {
        std::lock_guard lock(state_->mu);
        state_->calls[call_].admitted.push_back(admitted());
      }
      if (at_ == items_.size()) co_return std::nullopt;
      co_return items_[at_++];
    }

   private:
    std::shared_ptr<State> state_;
    std::size_t call_;
    std::vector<StreamItem> items_;
    std::size_t at_ = 0;
  };

  orvexcode_provider::ModelInfo info_;
  std::string provider_;
  bool admission_ = false;
  std::optional<std::string> route_;
  std::map<std::string, std::shared_ptr<const LanguageModel>> siblings_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orvex_testing
