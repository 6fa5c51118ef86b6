#include "desktop/settings/model_deadlines.h"

#include <algorithm>

namespace orvex_settings::model_deadlines {

ModelDeadlines ModelDeadlines::clamped() const {
  auto clamp = [](std::uint64_t ms) { return std::clamp(ms, kMinMs, kMaxMs); };
  return {clamp(none_ms), clamp(low_ms), clamp(medium_ms), clamp(high_ms)};
}

}  // namespace orvex_settings::model_deadlines
