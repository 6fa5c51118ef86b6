// The adapter of the hosted Quillmark service, which speaks the chat-completions protocol. It
// builds its request with the shared chat-completions request builder, reads the reply with the
// shared stream decoder, and adds its own endpoint path, refusal handling and log texts. It
// serves the two built-in models "orvex/gpt" and "orvex/qwen" and can switch between them.
//
// The send is never watched for sleep, on the native route neither, and neither is the reply: a
// stream with a cancellation token waits for the next line and for the token at once, so a silent
// service can always be left.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/connectivity.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"

namespace orvexcode_provider::quillmark {

inline constexpr std::string_view kProviderId = "quillmark";
inline constexpr std::string_view kLogTarget = "orvexcode_provider::quillmark";
// The root of the hosted service when the settings name no other; the registry's connection
// probe is its model list.
inline constexpr std::string_view kDefaultBaseUrl = "https://api.orvex.dev";
inline constexpr std::string_view kChatPath = "/v1/chat/completions";
inline constexpr std::string_view kModelsPath = "/v1/models";

// What tests change: the read time-out of a route that is not native (none: the connectivity
// default of 600 s).
struct Tuning {
  std::optional<std::chrono::seconds> read_timeout;
};

class QuillmarkProvider final : public LanguageModel {
 public:
  using Built = std::expected<std::shared_ptr<QuillmarkProvider>, error::ProviderError>;

  // `build` with the service's root, native off.
  static Built create(std::string api_key, ModelInfo model, Tuning tuning = {});
  // `build` with `base_url`, native off.
  static Built with_base_url(std::string api_key, ModelInfo model, std::string_view base_url, Tuning tuning = {});
  // `build` with `base_url` or the service's root, native on.
  static Built native(std::string api_key, ModelInfo model, std::optional<std::string_view> base_url,
                      Tuning tuning = {});
  // Fails with `InvalidApiKey` "quillmark" for an empty key or one that cannot be a header value,
  // and with the error of `connectivity::client`. Trailing "/" of the base URL are dropped.
  static Built build(std::string api_key, ModelInfo model, std::string_view base_url, bool native,
                     Tuning tuning = {});

  // "require_completion": true among the provider options makes the reply strict.
  orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(
      std::vector<Message> conversation, GenerateOptions options) const override;
  const ModelInfo& model_info() const override { return model_; }
  std::string_view provider_id() const override { return kProviderId; }
  // A sibling adapter for "orvex/gpt" or "orvex/qwen" (exact ids) sharing this one's client and
  // route; null for any other id. Never fails.
  std::expected<SharedLanguageModel, error::ProviderError> with_model(std::string_view model_id) const override;

  const std::string& base_url() const noexcept { return base_url_; }
  bool is_native() const noexcept { return native_; }
  const std::shared_ptr<const connectivity::Client>& client() const noexcept { return client_; }
  const std::vector<std::string>& secrets() const noexcept { return secrets_; }
  const Tuning& tuning() const noexcept { return tuning_; }

  // Made only through `build` and `with_model` (with std::make_shared).
  QuillmarkProvider(std::string base_url, ModelInfo model, std::shared_ptr<const connectivity::Client> client,
                    bool native, std::vector<std::string> secrets, Tuning tuning);

 private:
  std::string base_url_;
  ModelInfo model_;
  std::shared_ptr<const connectivity::Client> client_;
  bool native_ = false;
  // The key, masked out of refused bodies.
  std::vector<std::string> secrets_;
  Tuning tuning_;
};

}  // namespace orvexcode_provider::quillmark
