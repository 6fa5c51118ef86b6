// The deadlines of model calls by the reasoning effort they ask for (settings member
// `modelDeadlines`), used by the provider connections for their hedged and retried calls. The
// stored values are kept as written; every user reads them through `clamped`.
#pragma once

#include <cstdint>

#include "libs/platform/json/record.h"

namespace orvex_settings::model_deadlines {

struct ModelDeadlines {
  static constexpr std::uint64_t kMinMs = 1000;
  static constexpr std::uint64_t kMaxMs = 600000;

  std::uint64_t none_ms = 6000;  // a call without reasoning effort
  std::uint64_t low_ms = 8000;
  std::uint64_t medium_ms = 15000;
  std::uint64_t high_ms = 40000;

  // A copy with each deadline kept within 1000 to 600000 ms.
  ModelDeadlines clamped() const;

  static auto json_record() {
    using orvex_json::field;
    using S = ModelDeadlines;
    return orvex_json::record<S>("ModelDeadlines", field("noneMs", &S::none_ms, std::uint64_t{6000}),
                                 field("lowMs", &S::low_ms, std::uint64_t{8000}),
                                 field("mediumMs", &S::medium_ms, std::uint64_t{15000}),
                                 field("highMs", &S::high_ms, std::uint64_t{40000}));
  }
  friend bool operator==(const ModelDeadlines&, const ModelDeadlines&) = default;
};

}  // namespace orvex_settings::model_deadlines
