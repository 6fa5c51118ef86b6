#include "desktop/ai/error.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <chrono>
#include <initializer_list>

#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"

namespace orvex_ai::error {

namespace {

namespace pe = orvexcode_provider::error::provider_error;

std::string tier_kind(Task kind, Tier tier) {
  std::string out(tier.name());
  out += ' ';
  out += kind.name();
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The wait named after the first marker that is followed by a number that fits 64 bits.
std::optional<std::uint64_t> wait_in(std::string_view lowered) {
  for (std::string_view marker : {"retry-after:", "retry after", "retry_after", "retry in"}) {
    const std::size_t at = lowered.find(marker);
    if (at == std::string_view::npos) continue;
    std::size_t start = at + marker.size();
    while (start < lowered.size() && !is_digit(lowered[start])) ++start;
    if (start == lowered.size()) continue;
    std::size_t end = start;
    while (end < lowered.size() && is_digit(lowered[end])) ++end;
    std::uint64_t seconds = 0;
    const auto [ptr, ec] = std::from_chars(lowered.data() + start, lowered.data() + end, seconds);
    if (ec == std::errc() && ptr == lowered.data() + end) return seconds;
  }
  return std::nullopt;
}

}  // namespace

std::string_view code_name(AiErrorCode code) {
  switch (code) {
    case AiErrorCode::not_configured:
      return "not_configured";
    case AiErrorCode::not_permitted:
      return "not_permitted";
    case AiErrorCode::provider_auth:
      return "provider_auth";
    case AiErrorCode::rate_limited:
      return "rate_limited";
    case AiErrorCode::provider_error:
      return "provider_error";
    case AiErrorCode::invalid_input:
      break;
  }
  return "invalid_input";
}

AiError AiError::not_configured(Task kind, Tier tier) {
  if (tier == Tier::Default) {
    return {AiErrorCode::not_configured,
            fmt::format("No default {0} model is set up: the assistant has no working model (it may be in demo "
                        "mode). Choose one in Settings \u25B8 Model, or a {0} tier in Settings \u25B8 AI.",
                        kind.name()),
            std::nullopt};
  }
  return {AiErrorCode::not_configured,
          "No " + tier_kind(kind, tier) + " model is set up. Choose one in Settings \u25B8 AI.", std::nullopt};
}

AiError AiError::route_without_key(Task kind, Tier tier) {
  return {AiErrorCode::not_configured,
          "The provider chosen for " + tier_kind(kind, tier) +
              " has no API key Orvex can read. Paste its key in Settings \u25B8 AI: a key set only as an "
              "environment variable in a terminal's shell profile (such as ~/.bashrc) is not seen when Orvex is "
              "started from the desktop; only keys in the desktop session's environment (for example set in "
              "~/.profile) are.",
          std::nullopt};
}

AiError AiError::not_permitted(Task kind) {
  return {AiErrorCode::not_permitted,
          fmt::format("This package may not use AI for {0}: add \"{0}\" to permissions.ai in its manifest and have "
                      "the person approve it.",
                      kind.name()),
          std::nullopt};
}

AiError AiError::provider_auth(Task kind, Tier tier) {
  return {
      AiErrorCode::provider_auth,
      "The provider for " + tier_kind(kind, tier) + " refused its credentials. Check its key in Settings \u25B8 AI.",
      std::nullopt};
}

AiError AiError::rate_limited(Task kind, Tier tier, std::optional<std::uint64_t> seconds) {
  std::string message = "The provider for " + tier_kind(kind, tier) + " is rate limiting requests.";
  if (seconds) {
    message += " Try again in " + std::to_string(*seconds) + " s.";
  } else {
    message += " Try again shortly.";
  }
  return {AiErrorCode::rate_limited, std::move(message), seconds};
}

AiError AiError::cannot_serve(Task kind, Tier tier) {
  return {AiErrorCode::not_configured,
          fmt::format("The provider chosen for {} cannot do {} work. Choose another in Settings \u25B8 AI.",
                      tier_kind(kind, tier), kind.name()),
          std::nullopt};
}

AiError AiError::timed_out(Task kind, Tier tier, std::uint64_t seconds) {
  return {AiErrorCode::provider_error,
          fmt::format("The provider for {} did not finish within {} s. Try again, or use a faster tier.",
                      tier_kind(kind, tier), seconds),
          std::nullopt};
}

AiError AiError::provider_failed(Task kind, Tier tier) {
  return {AiErrorCode::provider_error,
          "The provider for " + tier_kind(kind, tier) +
              " failed to answer. Try again; if it keeps failing, use Test in Settings \u25B8 AI.",
          std::nullopt};
}

AiError AiError::model_refused(Task kind, Tier tier) {
  return {AiErrorCode::invalid_input,
          "The " + tier_kind(kind, tier) +
              " model refused this request: it may not take this size, image or mask, or its content filter "
              "stopped it.",
          std::nullopt};
}

AiError AiError::interrupted() {
  return {AiErrorCode::provider_error, "The chat turn stopped without an answer. Try again.", std::nullopt};
}

std::string log_line(Task kind, Tier tier, std::string_view text, const orvex_provider::Sources& sources) {
  return fmt::format("[orvex-ai] {} {} failed: {}", kind.name(), tier.name(), orvex_provider::redact(text, sources));
}

AiError from_provider_text(Task kind, Tier tier, std::string_view text, const orvex_provider::Sources& sources) {
  // The macro builds the line only when warnings are on.
  ORVEX_LOG_WARN(kLogTarget, "{}", log_line(kind, tier, text, sources));
  const std::string lowered = orvex_text::ascii_lower(text);
  const bool limited = contains_any(lowered, {"429", "rate limit", "rate_limit", "too many requests"});
  if (limited) return AiError::rate_limited(kind, tier, wait_in(lowered));
  const bool refused = contains_any(
      lowered, {"401", "403", "unauthorized", "forbidden", "api key", "api_key", "authenticat", "not signed in"});
  if (refused) return AiError::provider_auth(kind, tier);
  return AiError::provider_failed(kind, tier);
}

AiError from_provider(Task kind, Tier tier, const orvexcode_provider::error::ProviderError& error,
                      const orvex_provider::Sources& sources) {
  if (error.is<pe::MissingApiKey>() || error.is<pe::InvalidApiKey>()) {
    ORVEX_LOG_WARN(kLogTarget, "[orvex-ai] {} {} key refused", kind.name(), tier.name());
    return AiError::provider_auth(kind, tier);
  }
  if (const auto* limited = error.get<pe::RateLimited>()) {
    ORVEX_LOG_WARN(kLogTarget, "[orvex-ai] {} {} rate limited", kind.name(), tier.name());
    std::optional<std::uint64_t> seconds;
    if (limited->retry_after) seconds = std::max<std::uint64_t>(1, limited->retry_after->count());
    return AiError::rate_limited(kind, tier, seconds);
  }
  return from_provider_text(kind, tier, error.to_string(), sources);
}

AiError from_record(std::string_view code, std::string message) {
  AiErrorCode known = AiErrorCode::provider_error;
  for (const AiErrorCode c : {AiErrorCode::not_configured, AiErrorCode::not_permitted, AiErrorCode::provider_auth,
                              AiErrorCode::rate_limited, AiErrorCode::invalid_input}) {
    if (code_name(c) == code) known = c;
  }
  return {known, std::move(message), std::nullopt};
}

orvex_json::Value to_json(const AiError& error) {
  orvex_json::Object out;
  out.push_back("code", std::string(code_name(error.code)));
  out.push_back("message", error.message);
  if (error.retry_after) out.push_back("retryAfter", *error.retry_after);
  return out;
}

}  // namespace orvex_ai::error
