// The last pipeline stage (entity wiki only): pairs of entity pages that may be one entity and
// facts whose subject was ambiguous go to the model with the index of all entities; the merges,
// moves and resolutions it answers are committed with what was shown.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-pipeline/stage.h"

namespace memory_pipeline::gardener {

struct GardenerOutput {
  std::vector<memory_domain::models::WikiOp> ops;
  static auto json_record() {
    return orvex_json::record<GardenerOutput>("GardenerOutput", orvex_json::field("ops", &GardenerOutput::ops));
  }
};

inline constexpr std::size_t kDueAt = 4;      // pairs plus unreviewed mentions that make the stage due
inline constexpr std::size_t kPairsShown = 6;
inline constexpr std::size_t kMentionsShown = 8;

class Gardener final : public stage::Stage {
 public:
  std::string_view name() const override { return "gardener"; }
  bool should_run_in(const memory_domain::state::MemoryState& state, const memory_domain::config::MemoryConfig& config,
                     bool force, const std::optional<std::string>& conversation) const override;
  orvex_engine::Task<stage::StageResult<stage::StageOutcome>> run(const stage::StageContext& context) const override;
};

// The strict reply schema ("wiki_ops") of the gardener's ten operations with the entity fields.
orvex_json::Value schema();

}  // namespace memory_pipeline::gardener
