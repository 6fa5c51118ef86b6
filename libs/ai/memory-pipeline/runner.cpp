#include "libs/ai/memory-pipeline/runner.h"

#include "libs/ai/memory-llm/traced.h"
#include "libs/ai/memory-pipeline/gardener.h"
#include "libs/ai/memory-pipeline/observer.h"
#include "libs/ai/memory-pipeline/promoter.h"
#include "libs/ai/memory-pipeline/reflector.h"
#include "libs/ai/memory-pipeline/splitter.h"
#include "libs/ai/memory-retrieval/bm25.h"
#include "libs/platform/span/span.h"

namespace memory_pipeline::runner {

namespace {

using orvex_json::Value;

Value stage_payload(std::string_view stage) {
  orvex_json::Object out;
  out.push_back("stage", std::string(stage));
  return Value(std::move(out));
}

}  // namespace

std::vector<std::unique_ptr<stage::Stage>> default_stages() {
  std::vector<std::unique_ptr<stage::Stage>> stages;
  stages.push_back(std::make_unique<observer::Observer>());
  stages.push_back(
      std::make_unique<reflector::Reflector>(std::make_shared<memory_retrieval::bm25::Bm25Retriever>(1.4, 0.75, 2), 3));
  stages.push_back(
      std::make_unique<promoter::Promoter>(std::make_shared<memory_retrieval::bm25::Bm25Retriever>(1.4, 0.75, 2), 4));
  stages.push_back(std::make_unique<splitter::Splitter>());
  stages.push_back(std::make_unique<gardener::Gardener>());
  return stages;
}

orvex_engine::Task<stage::StageResult<std::vector<stage::StageOutcome>>> PipelineRunner::tick(
    const stage::StageContext& context, bool force) const {
  std::vector<const stage::Stage*> stages;
  stages.reserve(stages_.size());
  for (const auto& stage : stages_) stages.push_back(stage.get());
  co_return co_await run_stages(std::move(stages), context, force);
}

orvex_engine::Task<stage::StageResult<std::vector<stage::StageOutcome>>> PipelineRunner::run_stages(
    std::vector<const stage::Stage*> stages, const stage::StageContext& context, bool force) {
  if (auto refused = context.config.require_inference()) {
    co_return std::unexpected(stage::PipelineError::llm(memory_llm::LlmError::rejected(std::move(*refused))));
  }
  std::vector<stage::StageOutcome> outcomes;
  for (const stage::Stage* current : stages) {
    const bool due = context.state.read([&](const memory_domain::state::MemoryState& state) {
      return current->should_run_in(state, context.config, force, context.conversation);
    });
    if (!due) continue;
    const std::string name(current->name());
    context.emit("stage.started", stage_payload(name));
    auto span = orvex_span::Span::open(orvex_log::Level::info, "memory_pipeline::runner", "pipeline.stage",
                                       {"otel.name", "memory.stage", "force", "summary", "otel.status_code",
                                        "otel.status_description"});
    span.record("otel.name", "stage " + name);
    span.record("memory.stage", name);
    span.record("force", force);
    auto result = co_await span.enter(current->run(context));
    if (result) {
      span.record("summary", result->summary);
      orvex_json::Object payload;
      payload.push_back("stage", name);
      payload.push_back("summary", result->summary);
      context.emit("stage.finished", Value(std::move(payload)));
      outcomes.push_back(std::move(*result));
      span.close();
      continue;
    }
    const std::string text = result.error().to_string();
    memory_llm::traced::record_error(span, text);
    orvex_json::Object payload;
    payload.push_back("stage", name);
    payload.push_back("error", text);
    context.emit("stage.failed", Value(std::move(payload)));
    outcomes.push_back(stage::StageOutcome{name, false, "failed: " + text});
    span.close();
    break;
  }
  co_return outcomes;
}

}  // namespace memory_pipeline::runner
