// The inference options a model declares: the service tiers it offers, the upstream providers a
// request may be routed to, the reasoning efforts it accepts and the price of cached input.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/protocol/types/models-api/decimal.h"

namespace models_api::inference_options {

// The texts `validate` answers.
inline constexpr std::string_view kNegativePrice = "The cached input price cannot be negative";
inline constexpr std::string_view kTooManyOptions = "At most 32 declared inference options are allowed";
inline constexpr std::string_view kBadSlugs = "Inference options must be unique nonempty capability slugs";

// A list may hold this many entries.
inline constexpr std::size_t kMaxDeclaredOptions = 32;

// A capability slug: 1 to 64 bytes, each an ASCII letter or digit, "-", "." or "_".
bool is_capability_slug(std::string_view text) noexcept;

struct InferenceOptions {
  std::vector<std::string> service_tiers;
  std::vector<std::string> routing_providers;
  std::vector<std::string> reasoning_efforts;
  // Per million cached input tokens.
  std::optional<decimal::Decimal> cached_input_per_million;

  // Checks, stopping at the first failure: the price is not negative; then for each list in the
  // order above, at most 32 entries, each a capability slug not given earlier in the same list.
  std::expected<void, std::string> validate() const;

  static auto json_record() {
    using orvex_json::field;
    using S = InferenceOptions;
    return orvex_json::record<S>(
        "InferenceOptions", field("service_tiers", &S::service_tiers, orvex_json::defaulted),
        field("routing_providers", &S::routing_providers, orvex_json::defaulted),
        field("reasoning_efforts", &S::reasoning_efforts, orvex_json::defaulted),
        field("cached_input_per_million", &S::cached_input_per_million));
  }
  friend bool operator==(const InferenceOptions&, const InferenceOptions&) = default;
};

}  // namespace models_api::inference_options
