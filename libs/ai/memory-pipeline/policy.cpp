#include "libs/ai/memory-pipeline/policy.h"

#include <fmt/format.h>

namespace memory_pipeline::policy {

Decision PromotionPolicy::decide(const memory_domain::models::Reflection& reflection,
                                 const memory_domain::state::MemoryState& state,
                                 const memory_domain::config::MemoryConfig& config) const {
  using memory_domain::models::ObservationKind;
  using memory_domain::models::Speaker;
  if (!reflection.promote) return {"reflector: " + reflection.reason, false};
  const bool exempt = reflection.kind == ObservationKind::Correction || reflection.kind == ObservationKind::Deletion;
  const double confidence = reflection.confidence;
  if (!exempt && confidence < config.thresholds.min_promote_confidence) {
    return {fmt::format("confidence {:.2f} below threshold", confidence), false};
  }
  for (const auto& id : reflection.observation_ids) {
    const auto* observation = state.observation(id);
    if (observation == nullptr) continue;
    if (observation->speaker == Speaker::User || observation->speaker == Speaker::Tool ||
        observation->kind == ObservationKind::Confirmation) {
      return {"eligible", true};
    }
  }
  return {"only supported by the assistant's own statements", false};
}

}  // namespace memory_pipeline::policy
