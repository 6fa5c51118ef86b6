// The fourth pipeline stage (entity wiki only): an oversized entity page is divided into part
// pages, by its claims' own sections when they cover it, otherwise by the parts the model proposes;
// one commit per page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/wiki_split.h"
#include "libs/ai/memory-pipeline/stage.h"

namespace memory_pipeline::splitter {

struct SplitterOutput {
  std::vector<memory_domain::wiki::split::PartPlan> parts;
  static auto json_record() {
    return orvex_json::record<SplitterOutput>("SplitterOutput", orvex_json::field("parts", &SplitterOutput::parts));
  }
};

// At most this many pages are split per pass.
inline constexpr std::size_t kPagesPerPass = 3;

class Splitter final : public stage::Stage {
 public:
  std::string_view name() const override { return "splitter"; }
  bool should_run_in(const memory_domain::state::MemoryState& state, const memory_domain::config::MemoryConfig& config,
                     bool force, const std::optional<std::string>& conversation) const override;
  orvex_engine::Task<stage::StageResult<stage::StageOutcome>> run(const stage::StageContext& context) const override;
};

// The strict reply schema ("wiki_split").
orvex_json::Value schema();

}  // namespace memory_pipeline::splitter
