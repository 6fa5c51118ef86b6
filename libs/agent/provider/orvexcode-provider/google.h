// The adapter for Google's Gemini models: one streamed POST to
// "/v1beta/models/<model>:streamGenerateContent?alt=sse" per call, read by `reply_stream`.
//
// The key travels in the "x-goog-api-key" header, never in the URL, and every error text and log
// line of the adapter is masked against it. A native adapter (made through `native`) sends under
// the suspend-clock watch without following redirects; any other keeps the HTTP client's
// defaults and a read time-out of 600 s. The adapter is immutable and never retries.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/connectivity.h"
#include "libs/agent/provider/orvexcode-provider/http_adapter.h"
#include "libs/agent/provider/orvexcode-provider/google_stream.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/json/value.h"

namespace orvexcode_provider::google {

inline constexpr std::string_view kProviderId = "google";
inline constexpr std::string_view kDefaultBaseUrl = "https://generativelanguage.googleapis.com";
// The most of a refused reply's body that is read for its message.
inline constexpr std::size_t kRefusalBodyLimit = chat_completion_wire::kRefusalBodyLimit;

// The request body for the conversation: {"contents", "generationConfig", "systemInstruction"
// (with a system prompt), "tools" (with tools)}. System messages are not sent; a message without
// parts is left out. A tool result names the function of the conversation's latest tool call
// with its id before it (its id when there is none). Fails with `Provider` for an invalid
// explicit reasoning effort.
std::expected<orvex_json::Value, error::ProviderError> request_body(std::span<const Message> conversation,
                                                                    const GenerateOptions& options);

// What tests change: the suspend clock's readings (null: the system's) and, off the native route,
// the read time-out (none: 600 s).
struct Tuning {
  std::shared_ptr<const orvexcode_util::suspend_clock::Source> clocks;
  std::optional<std::chrono::seconds> read_timeout;
};

class GoogleProvider final : public HttpAdapter<Tuning> {
 public:
  using Built = std::expected<std::shared_ptr<GoogleProvider>, error::ProviderError>;

  // The key is taken as given. Trailing "/" of the base URL are dropped. Fails only when the
  // shared HTTP client cannot start.
  static Built build(std::string api_key, ModelInfo model, bool native, Tuning tuning = {});
  static Built build(std::string api_key, std::string base_url, ModelInfo model, bool native, Tuning tuning = {});
  // The service's own address, not native.
  static Built create(std::string api_key, ModelInfo model, Tuning tuning = {});
  // The service's own address, native.
  static Built native(std::string api_key, ModelInfo model, Tuning tuning = {});

  // Cancellation is read at each line of the reply and ends the stream without an item. A refused
  // status is `Api` with the status and the body (at most 64 KiB, masked).
  orvex_engine::Task<std::expected<ChunkStreamPtr, error::ProviderError>> generate(
      std::vector<Message> conversation, GenerateOptions options) const override;
  std::string_view provider_id() const override { return kProviderId; }

  // Where a call is sent: the base URL, the model's streaming path and "?alt=sse".
  std::string endpoint() const;

  // Made only through `build` (with std::make_shared).
  using HttpAdapter::HttpAdapter;
};

}  // namespace orvexcode_provider::google
