// Which provider, model and reasoning effort each model lane uses (settings member `lanes`). The
// fast lane is the assistant's own answers, the task lane the task agents; a lane without a choice
// is served by the provider connections' own choice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "libs/platform/json/record.h"

namespace orvex_settings::lanes {

// The reasoning effort asked of a model. No effort (none) is a fourth case wherever efforts are
// told apart.
enum class Effort : std::uint8_t { Low, Medium, High };
inline auto json_words(std::type_identity<Effort>) {
  return orvex_json::words<Effort>({{Effort::Low, "low"}, {Effort::Medium, "medium"}, {Effort::High, "high"}})
      .bare_only();
}

struct Lane {
  enum Value : std::uint8_t { Fast, Task };

  constexpr Lane() noexcept = default;
  constexpr Lane(Value v) noexcept : value(v) {}
  constexpr operator Value() const noexcept { return value; }

  // Exactly "fast" or "task"; none for any other text, other letter cases and surrounding spaces
  // included.
  static std::optional<Lane> parse(std::string_view word);

  Value value = Fast;
};

// One lane's choice.
struct ModelChoice {
  std::string provider_id;
  std::string model_id;
  std::optional<Effort> effort;

  static auto json_record() {
    using orvex_json::field;
    using S = ModelChoice;
    return orvex_json::record<S>("ModelChoice", field("providerId", &S::provider_id),
                                 field("modelId", &S::model_id), field("effort", &S::effort));
  }
  friend bool operator==(const ModelChoice&, const ModelChoice&) = default;
};

struct LaneModels {
  std::optional<ModelChoice> fast;
  std::optional<ModelChoice> task;

  // Replaces the lane's choice; none clears it. The other lane is untouched.
  void set(Lane lane, std::optional<ModelChoice> choice);
  // Neither lane has a choice (the document then leaves `lanes` out).
  bool empty() const { return !fast && !task; }

  static auto json_record() {
    using orvex_json::field;
    using S = LaneModels;
    return orvex_json::record<S>("LaneModels", field("fast", &S::fast), field("task", &S::task));
  }
  friend bool operator==(const LaneModels&, const LaneModels&) = default;
};

}  // namespace orvex_settings::lanes
