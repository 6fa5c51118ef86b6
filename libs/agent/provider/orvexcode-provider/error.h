// The one failure value of every language-model adapter, with its fixed display texts; the rule
// that turns a refused HTTP reply into it; the test for a context-window overflow; the wrapper
// that carries a masked display text together with the error; and the mappings from the
// Responses (Codex) client's errors.
//
// Retry, hedging and the lanes classify failures by these variants and texts: keep them exact.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "libs/agent/provider/codex-client/error.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/error.h"

namespace orvexcode_provider::error {

// An I/O failure: its kind (an empty code is the kind "other") and its text.
struct IoError {
  std::error_code code;
  std::string text;

  bool is_other() const noexcept { return !code; }
  static IoError other(std::string text) { return IoError{{}, std::move(text)}; }
};

namespace provider_error {
// The HTTP client failed.
struct RequestFailed {
  orvex_http::Error error;
};
// The HTTP client failed before the request could have reached the server.
struct ConnectionUnavailable {
  orvex_http::Error error;
};
struct InvalidResponse {
  std::string message;
};
struct ModelNotFound {
  std::string provider;
  std::string model;
};
struct MissingApiKey {
  std::string provider;
};
struct InvalidApiKey {
  std::string provider;
};
// Whole seconds, the full unsigned 64-bit range of a Retry-After hint.
using RetryAfter = std::chrono::duration<std::uint64_t>;
struct RateLimited {
  std::optional<RetryAfter> retry_after;
};
struct ContextLengthExceeded {
  std::uint32_t tokens = 0;
  std::uint32_t limit = 0;
};
struct ContentFiltered {
  std::string message;
};
struct StreamInterrupted {};
struct ReplyCutOff {
  std::string message;
};
struct Cancelled {};
// The JSON reader's error.
struct Json {
  orvex_json::Error error;
};
// The URL parser's error text.
struct InvalidUrl {
  std::string error;
};
struct Io {
  IoError error;
};
// A failure that fits no more specific variant (`ProviderError::internal`).
struct Provider {
  std::string message;
};
struct Api {
  std::uint16_t status = 0;
  std::string message;
};
}  // namespace provider_error

struct ProviderError {
  // The alternatives in their fixed order.
  using Variant =
      std::variant<provider_error::RequestFailed, provider_error::ConnectionUnavailable,
                   provider_error::InvalidResponse, provider_error::ModelNotFound, provider_error::MissingApiKey,
                   provider_error::InvalidApiKey, provider_error::RateLimited,
                   provider_error::ContextLengthExceeded, provider_error::ContentFiltered,
                   provider_error::StreamInterrupted, provider_error::ReplyCutOff, provider_error::Cancelled,
                   provider_error::Json, provider_error::InvalidUrl, provider_error::Io, provider_error::Provider,
                   provider_error::Api>;
  Variant value;

  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value);
  }
  template <class V>
  const V* get() const noexcept {
    return std::get_if<V>(&value);
  }

  // The display text: the variant's fixed prefix, then what it carries ("Rate limited, retry
  // after Some(30s)", "API error (503): HTTP 503", "Stream interrupted").
  std::string to_string() const;

  // `Provider` with a copy of `message`.
  static ProviderError internal(std::string_view message);

  // The error for statuses that the two fixed rules of `from_status` leave open; it receives the
  // reply body.
  using Fallback = std::function<ProviderError(std::string body)>;

  // The error of an unsuccessful HTTP reply. 429 is `RateLimited`, with the Retry-After header's
  // whole seconds when its trimmed text is a plain decimal number (one optional "+") that fits
  // 64 bits, else without a hint; the body is dropped. 500 to 599 is `Api` with the body as the
  // message, or "HTTP <status>" when the body is only white space. Any other status is
  // `fallback(body)`. `retry_after` is passed only when every byte of the header is printable
  // ASCII or a tab.
  static ProviderError from_status(std::uint16_t status, std::optional<std::string_view> retry_after,
                                   std::string body, const Fallback& fallback);

  // True for an error that says the conversation no longer fits the model's context window:
  // `ContextLengthExceeded`; `Api` 413 or an `Api` whose message is an overflow text;
  // `InvalidResponse` and `Provider` whose message is an overflow text or names "maximum
  // tokens", "max_tokens" or "token limit" in any case.
  static bool is_context_overflow(const ProviderError& error);
};

// The fallbacks of `from_status` in use.
namespace fallback {
// The native route, which does not read an error body: `Api` <status> "Provider request refused".
ProviderError::Fallback native_refused(std::uint16_t status);
// `Provider` "<label> <status> <reason phrase>: <body>", the reason phrase being the status's
// standard one or "<unknown status code>" ("OpenAI API error 404 Not Found: nope").
ProviderError::Fallback labelled(std::string label, std::uint16_t status);
// The chat-completions response check: `InvalidResponse` "HTTP <status>: <body>".
ProviderError::Fallback response_check(std::uint16_t status);
}  // namespace fallback

// True when the text, lower-cased (full Unicode), names a context-window overflow ("context
// window", "context_length_exceeded", "maximum context length", "prompt is too long", ...).
bool is_overflow_text(std::string_view text);

// A `ProviderError` together with the text to show for it: the error's display text with every
// saved API key masked. Both renderings write `shown` alone; `error` keeps the classification.
struct ShownError {
  std::string shown;
  ProviderError error;

  const std::string& to_string() const noexcept { return shown; }
  const std::string& debug_string() const noexcept { return shown; }
};

// The error that the Codex adapter returns or yields for an error of its Responses client. The
// two client-error cases keep the client's inner error; every client error without a more
// specific counterpart becomes `Provider` "Codex API error: <client error's text>".
ProviderError map_codex_api_error(orvex_codex_client::error::ApiError error);

// The error of an error event inside a running Codex response stream, from the event's code and
// message: `Api` 503 for an overloaded or unavailable service (or the code "server_error"),
// `RateLimited` without a hint for a rate-limit code, `Provider` otherwise; the message is
// "Codex API error: " and the message as received.
ProviderError stream_error(std::string_view code, std::string_view message);

}  // namespace orvexcode_provider::error
