// Which reflections may enter the long-term wiki: four rules in order, the first that applies
// deciding, each with its one-line reason.
#pragma once

#include <string>

#include "libs/ai/memory-domain/config.h"
#include "libs/ai/memory-domain/state.h"

namespace memory_pipeline::policy {

struct Decision {
  std::string reason;
  bool promote = false;
  friend bool operator==(const Decision&, const Decision&) = default;
};

struct PromotionPolicy {
  // 1. Not proposed by the reflector: "reflector: <its reason>". 2. Below the confidence threshold
  // (strictly; corrections and deletions exempt): "confidence 0.45 below threshold". 3. Supported
  // by an observation the user or a tool spoke, or by a confirmation: "eligible". 4. Otherwise
  // "only supported by the assistant's own statements".
  Decision decide(const memory_domain::models::Reflection& reflection, const memory_domain::state::MemoryState& state,
                  const memory_domain::config::MemoryConfig& config) const;
};

}  // namespace memory_pipeline::policy
