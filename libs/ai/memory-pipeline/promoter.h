// The third pipeline stage: the promotion policy judges the pending reflections, the eligible ones
// go to the model with the relevant wiki pages, and the wiki edits it answers are committed with
// every decision in one payload.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-pipeline/policy.h"
#include "libs/ai/memory-pipeline/stage.h"

namespace memory_pipeline::promoter {

struct PromoterOutput {
  std::vector<memory_domain::models::WikiOp> ops;
  static auto json_record() {
    return orvex_json::record<PromoterOutput>("PromoterOutput", orvex_json::field("ops", &PromoterOutput::ops));
  }
};

class Promoter final : public stage::Stage {
 public:
  Promoter(std::shared_ptr<const memory_retrieval::base::Retriever> retriever, std::size_t top_k)
      : retriever_(std::move(retriever)), top_k_(top_k) {}
  std::string_view name() const override { return "promoter"; }
  bool should_run_in(const memory_domain::state::MemoryState& state, const memory_domain::config::MemoryConfig& config,
                     bool force, const std::optional<std::string>& conversation) const override;
  orvex_engine::Task<stage::StageResult<stage::StageOutcome>> run(const stage::StageContext& context) const override;

 private:
  std::shared_ptr<const memory_retrieval::base::Retriever> retriever_;
  std::size_t top_k_;
  policy::PromotionPolicy policy_;
};

}  // namespace memory_pipeline::promoter
