#include "libs/agent/provider/orvexcode-provider/error.h"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "libs/platform/http/native_watch.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvexcode_provider::error {

namespace {

namespace pe = provider_error;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The phrases of an overflow, one list split at "|" when asked.
constexpr std::string_view kOverflowPhrases =
    "context window|context_length_exceeded|context length exceeded|maximum context length|prompt too long|"
    "prompt is too long|context size|exceeds the model's maximum";

// Further phrases that mark an overflow in the message of a response or provider error.
constexpr std::string_view kTokenPhrases[] = {"maximum tokens", "max_tokens", "token limit"};


bool names_token_limit(std::string_view message) {
  const std::string lowered = orvex_text::lower(message);
  for (const std::string_view phrase : kTokenPhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// A Retry-After text as whole seconds: one optional "+", then digits only, fitting 64 bits.
std::optional<pe::RetryAfter> retry_seconds(std::string_view header) {
  std::string_view digits = orvex_text::trim(header);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pe::RetryAfter(value);
}

std::string retry_text(const std::optional<pe::RetryAfter>& retry_after) {
  if (!retry_after) return "None";
  if (retry_after->count() == 0) return "Some(0ns)";
  return fmt::format("Some({}s)", retry_after->count());
}

ProviderError codex_other(const orvex_codex_client::error::ApiError& error) {
  return ProviderError::internal("Codex API error: " + error.to_string());
}

}  // namespace

std::string ProviderError::to_string() const {
  return std::visit(
      Overloaded{
          [](const pe::RequestFailed& e) { return "Request failed: " + e.error.text; },
          [](const pe::ConnectionUnavailable& e) {
            return "Connection unavailable before request delivery: " + e.error.text;
          },
          [](const pe::InvalidResponse& e) { return "Invalid response: " + e.message; },
          [](const pe::ModelNotFound& e) { return "Model not found: " + e.provider + "/" + e.model; },
          [](const pe::MissingApiKey& e) { return "Missing API key for provider: " + e.provider; },
          [](const pe::InvalidApiKey& e) { return "Invalid API key for provider: " + e.provider; },
          [](const pe::RateLimited& e) { return "Rate limited, retry after " + retry_text(e.retry_after); },
          [](const pe::ContextLengthExceeded& e) {
            return fmt::format("Context length exceeded: {} > {}", e.tokens, e.limit);
          },
          [](const pe::ContentFiltered& e) { return "Content filtered: " + e.message; },
          [](const pe::StreamInterrupted&) { return std::string("Stream interrupted"); },
          [](const pe::ReplyCutOff& e) { return "Reply cut off: " + e.message; },
          [](const pe::Cancelled&) { return std::string("Operation cancelled"); },
          [](const pe::Json& e) { return "JSON error: " + e.error.to_string(); },
          [](const pe::InvalidUrl& e) { return "Invalid URL: " + e.error; },
          [](const pe::Io& e) { return "IO error: " + e.error.text; },
          [](const pe::Provider& e) { return "Provider error: " + e.message; },
          [](const pe::Api& e) { return fmt::format("API error ({}): {}", e.status, e.message); },
      },
      value);
}

ProviderError ProviderError::internal(std::string_view message) {
  return ProviderError{pe::Provider{std::string(message)}};
}

ProviderError ProviderError::from_status(std::uint16_t status, std::optional<std::string_view> retry_after,
                                         std::string body, const Fallback& fallback) {
  if (status == 429) {
    return ProviderError{pe::RateLimited{retry_after ? retry_seconds(*retry_after) : std::nullopt}};
  }
  if (status >= 500 && status <= 599) {
    if (orvex_text::trim(body).empty()) return ProviderError{pe::Api{status, fmt::format("HTTP {}", status)}};
    return ProviderError{pe::Api{status, std::move(body)}};
  }
  return fallback(std::move(body));
}

bool ProviderError::is_context_overflow(const ProviderError& error) {
  const auto message_overflows = [](const std::string& message) {
    return is_overflow_text(message) || names_token_limit(message);
  };
  return std::visit(Overloaded{
                        [&](const pe::InvalidResponse& e) { return message_overflows(e.message); },
                        [&](const pe::Provider& e) { return message_overflows(e.message); },
                        [](const pe::Api& e) { return e.status == 413 || is_overflow_text(e.message); },
                        [](const pe::ContextLengthExceeded&) { return true; },
                        [](const auto&) { return false; },
                    },
                    error.value);
}

namespace fallback {

ProviderError::Fallback native_refused(std::uint16_t status) {
  return [status](std::string) { return ProviderError{pe::Api{status, "Provider request refused"}}; };
}

ProviderError::Fallback labelled(std::string label, std::uint16_t status) {
  return [label = std::move(label), status](std::string body) {
    std::string_view reason = orvex_http::standard_reason(status);
    if (reason.empty()) reason = "<unknown status code>";
    return ProviderError::internal(fmt::format("{} {} {}: {}", label, status, reason, body));
  };
}

ProviderError::Fallback response_check(std::uint16_t status) {
  return [status](std::string body) {
    return ProviderError{pe::InvalidResponse{fmt::format("HTTP {}: {}", status, body)}};
  };
}

}  // namespace fallback

bool is_overflow_text(std::string_view text) {
  const std::string lowered = orvex_text::lower(text);
  std::string_view rest = kOverflowPhrases;
  while (true) {
    const std::size_t bar = rest.find('|');
    const std::string_view phrase = rest.substr(0, bar);
    if (lowered.find(phrase) != std::string::npos) return true;
    if (bar == std::string_view::npos) return false;
    rest.remove_prefix(bar + 1);
  }
}

ProviderError map_codex_api_error(orvex_codex_client::error::ApiError error) {
  namespace api = orvex_codex_client::error::api;
  return std::visit(
      Overloaded{
          [](api::ConnectorFailed& e) { return ProviderError{pe::ConnectionUnavailable{std::move(e.error)}}; },
          [](api::Interrupted& e) {
            return ProviderError{
                pe::Io{IoError::other(std::string(orvex_http::native_watch::to_string(e.interruption)))}};
          },
          [](api::Unauthorized&) { return ProviderError{pe::Api{401, "Responses authentication rejected"}}; },
          [](api::Forbidden& e) { return ProviderError{pe::Api{403, std::move(e.text)}}; },
          [](api::BadRequest& e) { return ProviderError{pe::Api{400, std::move(e.text)}}; },
          [](api::NotFound& e) { return ProviderError{pe::Api{404, std::move(e.text)}}; },
          [](api::RateLimited& e) {
            std::optional<pe::RetryAfter> after;
            if (e.retry_after) after = pe::RetryAfter(*e.retry_after);
            return ProviderError{pe::RateLimited{after}};
          },
          [](api::ServerError& e) { return ProviderError{pe::Api{e.status, std::move(e.message)}}; },
          [](api::ServiceUnavailable&) { return ProviderError{pe::Api{503, "Codex service unavailable"}}; },
          [](api::Network& e) { return ProviderError{pe::RequestFailed{std::move(e.error)}}; },
          [](api::Timeout&) { return ProviderError{pe::StreamInterrupted{}}; },
          [&error](api::StreamCut&) { return ProviderError{pe::ReplyCutOff{error.to_string()}}; },
          [&error](auto&) { return codex_other(error); },
      },
      error.value);
}

ProviderError stream_error(std::string_view code, std::string_view message) {
  const std::string c = orvex_text::ascii_lower(code);
  const std::string m = orvex_text::ascii_lower(message);
  const std::string text = fmt::format("Codex API error: {}", message);
  const bool unavailable = c.find("overload") != std::string::npos || c.find("unavailable") != std::string::npos ||
                           c == "server_error" || m.find("overloaded") != std::string::npos;
  if (unavailable) return ProviderError{pe::Api{503, text}};
  if (c.find("rate_limit") != std::string::npos) return ProviderError{pe::RateLimited{std::nullopt}};
  return ProviderError::internal(text);
}

}  // namespace orvexcode_provider::error
