// Turning texts into embedding vectors: the embedding models a chat provider offers, the factory
// that makes an embedder for a provider and model, and the one kind of embedder there is, which
// calls the "/embeddings" endpoint of the OpenAI API or of the person's OpenAI-compatible
// endpoint. Callers split their texts into requests by `limits` and call `embed` once per
// request; nothing is retried here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/provider/profiles.h"
#include "libs/agent/provider/orvexcode-provider/connectivity.h"
#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/platform/engine/task.h"

namespace orvex_provider::embedding {

namespace model {

using orvexcode_provider::error::ProviderError;

// One vector per input text, in the order of the inputs, and the prompt tokens when the service
// counted them.
struct Embeddings {
  std::vector<std::vector<float>> vectors;
  std::optional<std::uint64_t> prompt_tokens;
  friend bool operator==(const Embeddings&, const Embeddings&) = default;
};

// The most one request may carry.
struct Limits {
  std::size_t max_texts = 0;
  std::size_t max_characters = 0;
  friend bool operator==(const Limits&, const Limits&) = default;
};

class EmbeddingModel {
 public:
  virtual ~EmbeddingModel() = default;
  virtual orvex_engine::Task<std::expected<Embeddings, ProviderError>> embed(std::vector<std::string> texts) const = 0;
  virtual Limits limits() const = 0;
  virtual std::string_view model_id() const = 0;
  virtual std::string_view provider_id() const = 0;
};

// The whole-request time-out of an embeddings call.
inline constexpr std::chrono::seconds kRequestTimeout{180};

// The most a successful reply may hold for `texts` texts: each vector written out at the widest
// dimension count models offer (8192) with room for the longest JSON number, plus the rest of the
// reply. A longer body fails the call rather than being held in memory.
std::size_t reply_limit(std::size_t texts);

// An endpoint that speaks OpenAI's embeddings protocol. Immutable once built; several `embed`
// calls may run at once. The key travels only in the "authorization" header, which is never
// logged and never follows a redirect to another origin.
class OpenAICompatibleEmbedder final : public EmbeddingModel,
                                       public std::enable_shared_from_this<OpenAICompatibleEmbedder> {
 public:
  using Built = std::expected<std::shared_ptr<OpenAICompatibleEmbedder>, ProviderError>;

  // `base_url` is used without its trailing "/" characters and `model` trimmed. A blank model, a
  // key that cannot be a header value, or an HTTP client that cannot start fails.
  static Built create(std::string base_url, std::optional<std::string> api_key, std::string_view model,
                      std::string provider_id, std::size_t max_texts, std::size_t max_characters);
  // The provider "custom": the setting when not blank, else ORVEX_CUSTOM_BASE_URL, else the
  // default local address; it must start with "http://" or "https://". A blank key is no key.
  static Built custom(std::optional<std::string_view> base_url_setting, std::optional<std::string> api_key,
                      std::string_view model,
                      const orvexcode_provider::registry::EnvLookup& env = orvexcode_provider::registry::process_env);

  // POSTs {"model", "input"} to "<base URL>/embeddings"; no texts answer no vectors without a
  // request.
  orvex_engine::Task<std::expected<Embeddings, ProviderError>> embed(std::vector<std::string> texts) const override;
  Limits limits() const override { return limits_; }
  std::string_view model_id() const override { return model_; }
  std::string_view provider_id() const override { return provider_id_; }
  const std::string& base_url() const noexcept { return base_url_; }

  // Made only through `create` (with std::make_shared).
  OpenAICompatibleEmbedder(std::string base_url, std::string model, std::string provider_id,
                           orvexcode_provider::connectivity::Client client, std::vector<std::string> secrets,
                           Limits limits);

 private:
  std::string base_url_;
  std::string model_;
  std::string provider_id_;
  orvexcode_provider::connectivity::Client client_;
  // The key, masked out of refused bodies a server may echo it in.
  std::vector<std::string> secrets_;
  Limits limits_;
};

}  // namespace model

// The embedding models of a chat provider: two for "openai", none for any other id.
std::vector<std::string> embedding_models(std::string_view provider_id);

// An embedder for "openai" or "custom" with the key the provider resolves to, or a text for the
// person (saved keys masked in it).
std::expected<std::shared_ptr<model::EmbeddingModel>, std::string> embedding_model_for(
    std::string_view provider_id, std::string_view model, std::optional<std::string_view> custom_base_url,
    const Sources& sources = {});

}  // namespace orvex_provider::embedding
