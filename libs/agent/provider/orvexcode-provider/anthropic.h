// The adapter for the Anthropic Messages service: one streamed POST to "/v1/messages" per call,
// the conversation repaired so that every tool call is answered in the user turn right after it
// (a result that came later is moved there) and every result answers a call of the turn before,
// prompt caching marked on the system text and on the message before the last, and the sampling
// and tool-choice settings each model version accepts. The reply is read by `reply_stream`.
//
// A native adapter (made through `native`) sends straight to the service under the suspend-clock
// watch; any other keeps the HTTP client's defaults and a read time-out of 600 s. The adapter is
// immutable and never retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/anthropic_stream.h"
#include "libs/agent/provider/orvexcode-provider/connectivity.h"
#include "libs/agent/provider/orvexcode-provider/http_adapter.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/json/value.h"

namespace orvexcode_provider::anthropic {

inline constexpr std::string_view kProviderId = "anthropic";
inline constexpr std::string_view kDefaultBaseUrl = "https://api.anthropic.com";
inline constexpr std::string_view kBetaFeatures =
    "claude-code-20250219,interleaved-thinking-2025-05-14,fine-grained-tool-streaming-2025-05-14";
inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr std::string_view kToolCallsRemoved = "[Tool calls removed due to missing results]";
inline constexpr std::string_view kToolResultsRemoved = "[Tool results removed due to missing tool calls]";

// A model's family and version as its id names them ("claude-opus-4-7": opus 4.7).
struct ClaudeVersion {
  std::string family;
  unsigned major = 0;
  unsigned minor = 0;
  friend bool operator==(const ClaudeVersion&, const ClaudeVersion&) = default;
};

// The family and version of an id "claude-…": the family is the first segment (between "-") of
// ASCII letters only, the major the first segment that is a decimal number below 100, the minor
// the next such segment after it (0 without one). None for other ids, or without a major.
std::optional<ClaudeVersion> claude_version(std::string_view model_id);

// A copy of `message` holding `keep` as its content, or one text part `placeholder` when `keep`
// is empty.
Message replace_filtered_content(const Message& message, std::vector<orvexcode_message::conversation::ContentPart> keep,
                                 std::string_view placeholder);

// One request body. Written as one object in this order, absent members left out: "thinking",
// "output_config", "model", "messages", "max_tokens", "system", "temperature", "top_p", "tools",
// "tool_choice", "stream".
struct AnthropicRequest {
  std::optional<orvex_json::Value> thinking;
  std::optional<orvex_json::Value> output_config;
  std::string model;
  orvex_json::Array messages;  // {"role", "content": blocks}
  std::uint32_t max_tokens = 0;
  std::optional<orvex_json::Array> system;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<orvex_json::Array> tools;
  std::optional<orvex_json::Value> tool_choice;
  bool stream = true;

  orvex_json::Value to_value() const;
  // The compact JSON text of `to_value`.
  std::string to_json() const;
};

// What tests change: the suspend clock's readings (null: the system's) and, off the native route,
// the read time-out (none: 600 s).
struct Tuning {
  std::shared_ptr<const orvexcode_util::suspend_clock::Source> clocks;
  std::optional<std::chrono::seconds> read_timeout;
};

class AnthropicProvider final : public HttpAdapter<Tuning> {
 public:
  using Built = std::expected<std::shared_ptr<AnthropicProvider>, error::ProviderError>;

  // Fails with `InvalidApiKey` "anthropic" for a key holding a control character other than a
  // tab. Trailing "/" of the base URL are dropped.
  static Built build(std::string api_key, std::string base_url, ModelInfo model, bool native, Tuning tuning = {});
  // The service's own address, not native.
  static Built create(std::string api_key, ModelInfo model, Tuning tuning = {});
  static Built with_base_url(std::string api_key, std::string base_url, ModelInfo model, Tuning tuning = {});
  // The given address, else the service's own; native.
  static Built native(std::string api_key, std::optional<std::string> base_url, ModelInfo model,
                      Tuning tuning = {});

  // The body for the conversation: fails only with `Provider` for an invalid explicit reasoning
  // effort.
  std::expected<AnthropicRequest, error::ProviderError> request(std::span<const Message> conversation,
                                                                const GenerateOptions& options) const;

  orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(
      std::vector<Message> conversation, GenerateOptions options) const override;
  std::string_view provider_id() const override { return kProviderId; }

  // Made only through `build` (with std::make_shared).
  using HttpAdapter::HttpAdapter;
};

}  // namespace orvexcode_provider::anthropic
