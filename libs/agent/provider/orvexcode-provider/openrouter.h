// The adapter of the OpenRouter service, which speaks the chat-completions protocol. One
// `generate` sends one streamed request and reads the reply with OpenRouter's own decoder
// (openrouter_stream.h). It has no native route.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/connectivity.h"
#include "libs/agent/provider/orvexcode-provider/http_adapter.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"

namespace orvexcode_provider::openrouter {

inline constexpr std::string_view kProviderId = "openrouter";
// OpenRouter's API root, before "/chat/completions".
inline constexpr std::string_view kApiBase = "https://openrouter.ai/api/v1";
// The maker's address, sent as "HTTP-Referer".
inline constexpr std::string_view kReferer = "https://orvex.dev";
inline constexpr std::string_view kTitle = "orvexcode";

// What tests change: the read time-out (none: the connectivity default of 600 s).
struct Tuning {
  std::optional<std::chrono::seconds> read_timeout;
};

class OpenRouterProvider final : public HttpAdapter<Tuning> {
 public:
  using Built = std::expected<std::shared_ptr<OpenRouterProvider>, error::ProviderError>;

  // Fails with `InvalidApiKey` "openrouter" for a key that cannot be a header value (an empty key
  // is accepted), and with `Provider` carrying the HTTP client's text when it cannot be started.
  static Built create(std::string api_key, ModelInfo model, Tuning tuning = {});
  // The same, sending to `base_url` (trailing "/" dropped) instead of OpenRouter's API root.
  static Built create(std::string api_key, ModelInfo model, std::string_view base_url, Tuning tuning = {});

  // The reply is read line by line: a failed read is `Io`, a cancelled token `Cancelled`, each
  // then the last item; the end of the body ends the stream.
  orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(
      std::vector<Message> conversation, GenerateOptions options) const override;
  std::string_view provider_id() const override { return kProviderId; }

  // Made only through `create` (with std::make_shared).
  using HttpAdapter::HttpAdapter;
};

}  // namespace orvexcode_provider::openrouter
