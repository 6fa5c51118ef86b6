// The adapter of the OpenAI chat-completions API (provider "openai"). One `generate` is one
// streamed POST to "<base URL>/chat/completions"; the reply is decoded by `OpenAIStream`. The
// adapter holds no mutable state and never retries. Reasoning models (and any request with an
// explicit reasoning effort) get the developer role, "max_completion_tokens" and no sampling
// settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/chat_request.h"
#include "libs/agent/provider/orvexcode-provider/connectivity.h"
#include "libs/agent/provider/orvexcode-provider/http_adapter.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/http/client.h"

namespace orvexcode_provider::openai {

inline constexpr std::string_view kProviderId = "openai";
// The OpenAI API's v1 root.
inline constexpr std::string_view kBaseUrl = "https://api.openai.com/v1";

// JSON: {"include_usage": <bool>}.
using StreamOptions = chat_completion_wire::StreamOptions;

// The request body. Written as one object in this order: "model", "messages", "max_tokens",
// "max_completion_tokens", "temperature", "top_p", "presence_penalty", "reasoning_effort",
// "tools", "tool_choice", "stream", "stream_options"; an absent member is left out, "tools" when
// empty. A float is widened to a double as it is ("0.699999988079071"); NaN or infinity is null.
struct ChatRequest {
  std::string model;
  orvex_json::Array messages;  // already in wire form
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::uint32_t> max_completion_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<float> presence_penalty;
  std::optional<std::string> reasoning_effort;
  orvex_json::Array tools;  // tool entries
  std::optional<orvex_json::Value> tool_choice;
  bool stream = false;
  std::optional<StreamOptions> stream_options;

  orvex_json::Value to_value() const;
  // The compact JSON text of `to_value`.
  std::string to_json() const;
};

// Whether the model id names a reasoning model: after ASCII lower-casing it starts with "o1",
// "o3" or "o4", or with "gpt-" followed by digits that read as a 32-bit number above 4
// ("gpt-5", "gpt-05", "gpt-10"; not "gpt-4o" nor "gpt-x").
bool is_reasoning_model(std::string_view model_id);

// What tests change: the suspend clock's readings on a native route (null: the system's) and the
// read time-out of a non-native route (none: the connectivity default of 600 s).
struct Tuning {
  std::shared_ptr<const orvexcode_util::suspend_clock::Source> clocks;
  std::optional<std::chrono::seconds> read_timeout;
};

class OpenAIProvider final : public HttpAdapter<Tuning> {
 public:
  using Built = std::expected<std::shared_ptr<OpenAIProvider>, error::ProviderError>;

  // `build` with the OpenAI API's root, no extra headers, native off.
  static Built create(std::string api_key, ModelInfo model);
  // `build` with the given root, no extra headers, native off.
  static Built with_base_url(std::string api_key, std::string base_url, ModelInfo model, Tuning tuning = {});
  // `build` with the given root (the OpenAI API's when none), no extra headers, native on.
  static Built native(std::string api_key, std::optional<std::string> base_url, ModelInfo model,
                      Tuning tuning = {});
  // Sends "authorization: Bearer <key>" and "content-type: application/json", then the extra
  // headers in order, each replacing an earlier one of the same name (ASCII case aside). A key
  // with a control byte other than a tab fails as `InvalidApiKey` for "openai"; an empty key is
  // taken (the service refuses it). Trailing "/" of the root are dropped.
  static Built build(std::string api_key, std::string base_url, ModelInfo model,
                     std::vector<orvex_http::Header> extra_headers, bool native, Tuning tuning = {});

  // Fails before sending on an invalid "reasoning_effort" provider option and on tools for a model
  // that cannot call them; on a refused reply with the label "OpenAI API error". Cancellation is
  // read at each line of the reply; "require_completion": true among the provider options makes
  // the reply strict.
  orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(
      std::vector<Message> conversation, GenerateOptions options) const override;
  std::string_view provider_id() const override { return kProviderId; }

  // The body `generate` would send, or its error before anything is sent.
  std::expected<ChatRequest, error::ProviderError> request_for(const std::vector<Message>& conversation,
                                                               const GenerateOptions& options) const;

  // Made only through `build` (with std::make_shared).
  using HttpAdapter::HttpAdapter;
};

}  // namespace orvexcode_provider::openai
