#include "libs/agent/provider/orvexcode-provider/xai.h"

#include <utility>

namespace orvexcode_provider::xai {

XaiProvider::Built XaiProvider::create(std::string api_key, ModelInfo model, std::string base_url,
                                       openai::Tuning tuning) {
  auto inner = openai::OpenAIProvider::build(std::move(api_key), std::move(base_url), std::move(model), {}, false,
                                             std::move(tuning));
  if (!inner) return std::unexpected(std::move(inner.error()));
  return std::make_shared<XaiProvider>(std::move(*inner));
}

// The inner adapter's task keeps the inner adapter alive by itself; nothing of this one is used
// once it has started.
orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> XaiProvider::generate(
    std::vector<Message> conversation, GenerateOptions options) const {
  return inner_->generate(std::move(conversation), std::move(options));
}

}  // namespace orvexcode_provider::xai
