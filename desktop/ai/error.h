// The one error of the AI services: a fixed code, a message written for the person and, for rate
// limiting, the seconds the provider asked to wait. Every failure an AI call hands to a package or
// the person is one of these; provider failures are classified into them here. Messages name the
// tier before the kind ("cheap image") and never carry a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/ai/task.h"
#include "desktop/provider/profiles.h"
#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/platform/json/value.h"

namespace orvex_ai::error {

inline constexpr std::string_view kLogTarget = "orvex_ai::error";

using task::Task;
using task::Tier;

enum class AiErrorCode : std::uint8_t {
  not_configured,
  not_permitted,
  provider_auth,
  rate_limited,
  provider_error,
  invalid_input,
};

// The JSON name: "not_configured", "not_permitted", "provider_auth", "rate_limited",
// "provider_error", "invalid_input".
std::string_view code_name(AiErrorCode code);

struct AiError {
  AiErrorCode code = AiErrorCode::provider_error;
  std::string message;
  std::optional<std::uint64_t> retry_after;  // seconds; only with rate_limited

  static AiError not_configured(Task kind, Tier tier);
  static AiError route_without_key(Task kind, Tier tier);
  static AiError not_permitted(Task kind);
  static AiError provider_auth(Task kind, Tier tier);
  static AiError rate_limited(Task kind, Tier tier, std::optional<std::uint64_t> seconds);
  static AiError cannot_serve(Task kind, Tier tier);
  static AiError timed_out(Task kind, Tier tier, std::uint64_t seconds);
  // provider_error: the provider did not give a usable answer.
  static AiError provider_failed(Task kind, Tier tier);
  // invalid_input: the model refused the request (its size, image or mask, or its content filter).
  static AiError model_refused(Task kind, Tier tier);
  static AiError interrupted();

  friend bool operator==(const AiError&, const AiError&) = default;
};

// Classifies a provider's error text: rate limiting (with the wait it names, when it names one)
// before refused credentials, anything else a generic provider failure. Logs the text, redacted,
// as a warning first.
AiError from_provider_text(Task kind, Tier tier, std::string_view text, const orvex_provider::Sources& sources = {});

// Maps a model adapter's error: missing or invalid keys are refused credentials, rate limiting
// keeps its wait (whole seconds, at least 1); every other error is classified by its display text.
AiError from_provider(Task kind, Tier tier, const orvexcode_provider::error::ProviderError& error,
                      const orvex_provider::Sources& sources = {});

// An error stored as a code name and message (media job records); an unknown name is
// provider_error; no wait.
AiError from_record(std::string_view code, std::string message);

// {"code", "message"} and "retryAfter" only when a wait is known.
orvex_json::Value to_json(const AiError& error);

// "[orvex-ai] <kind> <tier> failed: " and the text with keys and tokens masked.
std::string log_line(Task kind, Tier tier, std::string_view text, const orvex_provider::Sources& sources = {});

}  // namespace orvex_ai::error
