// The fixed sequence of pipeline stages and the pass that drives them: each stage in order is asked
// whether it is due, and each due stage runs inside its own span, with its start, end or failure
// reported as an event; the first failure ends the pass and is reported as its last outcome.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "libs/ai/memory-pipeline/stage.h"

namespace memory_pipeline::runner {

// Observer, reflector (its own BM25 retriever, 3 pages), promoter (another, 4 pages), splitter,
// gardener: freshly built, in pipeline order.
std::vector<std::unique_ptr<stage::Stage>> default_stages();

class PipelineRunner {
 public:
  explicit PipelineRunner(std::vector<std::unique_ptr<stage::Stage>> stages) : stages_(std::move(stages)) {}
  // The default stages.
  static PipelineRunner create() { return PipelineRunner(default_stages()); }

  // One pass over every stage of the runner. The context outlives the pass.
  orvex_engine::Task<stage::StageResult<std::vector<stage::StageOutcome>>> tick(const stage::StageContext& context,
                                                                                 bool force) const;
  // One pass over the stages given (they and the context outlive it). Fails only when the memory
  // cannot make model calls, before any stage is asked.
  static orvex_engine::Task<stage::StageResult<std::vector<stage::StageOutcome>>> run_stages(
      std::vector<const stage::Stage*> stages, const stage::StageContext& context, bool force);

  const std::vector<std::unique_ptr<stage::Stage>>& stages() const noexcept { return stages_; }

 private:
  std::vector<std::unique_ptr<stage::Stage>> stages_;
};

}  // namespace memory_pipeline::runner
