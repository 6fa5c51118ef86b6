// The adapter for any endpoint that speaks the streamed chat-completions protocol. A custom route
// is an endpoint the person configured (a local model server, a company gateway) with an optional
// bearer key; a native route is the same adapter pointed at a first-party endpoint, where each
// request is admitted through the running task's request phases, the send and the reply are
// watched for sleep and stalls, refused bodies are never read, and the endpoint's models can be
// listed. The adapter never retries: every error is returned once.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/connectivity.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/agent/provider/request-phases/admission.h"

namespace orvexcode_provider::openai_compatible {

inline constexpr std::string_view kProviderId = "openai-compatible";
// How long a native model listing may take.
inline constexpr std::chrono::seconds kCatalogLimit{30};

struct OpenAICompatibleConfig {
  // The endpoint root, before "/chat/completions".
  std::string base_url;
  ModelInfo model;
  std::optional<std::string> api_key;
  // Extra request headers; each replaces a default header of the same name.
  std::map<std::string, std::string> headers;
};

// What tests change: the suspend clock's readings (null: the system's) and the listing limit.
struct Tuning {
  std::shared_ptr<const orvexcode_util::suspend_clock::Source> clocks;
  std::chrono::milliseconds catalog_limit = kCatalogLimit;
};

// Why a key may not be sent to the endpoint: plain http to anything but this machine would carry
// it in the clear. None for https, for this machine, and for another scheme (refused elsewhere).
std::optional<std::string> key_refused_for(std::string_view endpoint);

class OpenAICompatibleProvider final : public LanguageModel {
 public:
  using Built = std::expected<std::shared_ptr<OpenAICompatibleProvider>, error::ProviderError>;

  static Built build(OpenAICompatibleConfig config, bool native, Tuning tuning = {});
  // From an endpoint as configured for the provider "custom" (its setting, else the
  // ORVEX_CUSTOM_BASE_URL variable, else the default local address), a key used only when it is
  // not blank, and no extra headers.
  static Built custom_policy(std::optional<std::string_view> endpoint, std::optional<std::string> api_key,
                             ModelInfo model, bool native, Tuning tuning = {});
  static Built custom(std::optional<std::string_view> endpoint, std::optional<std::string> api_key, ModelInfo model,
                      Tuning tuning = {});
  static Built native(std::optional<std::string_view> endpoint, std::optional<std::string> api_key, ModelInfo model,
                      Tuning tuning = {});

  // Cancellation is read at each line of the reply; "require_completion": true among the provider
  // options makes the reply strict (a reply without a finish reason fails).
  orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(
      std::vector<Message> conversation, GenerateOptions options) const override;
  const ModelInfo& model_info() const override { return model_; }
  std::string_view provider_id() const override { return kProviderId; }
  bool supports_credential_admission() const override { return admission_.has_value(); }
  // The SHA-256 identity of the endpoint on a native route; none on a custom route.
  std::optional<std::string> native_route_identity() const override;
  // A custom route lists nothing (success with none, at once); a native route reads the
  // endpoint's "/models" within the listing limit.
  orvex_engine::Task<std::expected<std::optional<std::vector<ModelInfo>>, error::ProviderError>> discover_models()
      const override;

  const std::string& base_url() const noexcept { return base_url_; }
  bool is_native() const noexcept { return client_.native(); }
  const connectivity::Client& client() const noexcept { return client_; }
  const std::optional<orvex_request_phases::admission::CredentialAuthority>& admission() const noexcept {
    return admission_;
  }
  const std::vector<std::string>& secrets() const noexcept { return secrets_; }
  const Tuning& tuning() const noexcept { return tuning_; }

  // Made only through `build` (with std::make_shared).
  OpenAICompatibleProvider(std::string base_url, ModelInfo model,
                           std::optional<orvex_request_phases::admission::CredentialAuthority> admission,
                           connectivity::Client client, std::vector<std::string> secrets, Tuning tuning);

 private:
  std::string base_url_;
  ModelInfo model_;
  std::optional<orvex_request_phases::admission::CredentialAuthority> admission_;
  connectivity::Client client_;
  // The key, masked out of refused bodies.
  std::vector<std::string> secrets_;
  Tuning tuning_;
};

}  // namespace orvexcode_provider::openai_compatible
