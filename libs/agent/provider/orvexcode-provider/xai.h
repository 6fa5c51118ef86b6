// The adapter of the xAI API (provider "xai"). The service speaks the chat-completions protocol,
// so the adapter is the OpenAI adapter pointed at the xAI root, answering under its own provider
// id: its requests, log records, refusal label ("OpenAI API error") and key error ("openai") are
// the OpenAI adapter's.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/agent/provider/orvexcode-provider/openai.h"

namespace orvexcode_provider::xai {

inline constexpr std::string_view kProviderId = "xai";
// The xAI API's v1 root.
inline constexpr std::string_view kBaseUrl = "https://api.x.ai/v1";

class XaiProvider final : public LanguageModel {
 public:
  using Built = std::expected<std::shared_ptr<XaiProvider>, error::ProviderError>;

  // The inner adapter built with `OpenAIProvider::build` for `base_url` (the xAI root unless a
  // test points it elsewhere), no extra headers, native off; its error unchanged.
  static Built create(std::string api_key, ModelInfo model, std::string base_url = std::string(kBaseUrl),
                      openai::Tuning tuning = {});

  // The inner adapter's, unchanged.
  orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(
      std::vector<Message> conversation, GenerateOptions options) const override;
  const ModelInfo& model_info() const override { return inner_->model_info(); }
  std::string_view provider_id() const override { return kProviderId; }

  const openai::OpenAIProvider& inner() const noexcept { return *inner_; }

  // Made only through `create` (with std::make_shared).
  explicit XaiProvider(std::shared_ptr<const openai::OpenAIProvider> inner) : inner_(std::move(inner)) {}

 private:
  std::shared_ptr<const openai::OpenAIProvider> inner_;
};

}  // namespace orvexcode_provider::xai
