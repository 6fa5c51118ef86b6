#include "libs/ai/memory-pipeline/error.h"

namespace memory_pipeline::error {

std::string PipelineError::to_string() const {
  struct Visit {
    std::string operator()(const pipeline_error::Llm& e) const { return e.error.to_string(); }
    std::string operator()(const pipeline_error::InvalidOutput& e) const { return e.message; }
    std::string operator()(const pipeline_error::MissingPrompt& e) const { return "no prompt for stage '" + e.name + "'"; }
    std::string operator()(const pipeline_error::Dag& e) const { return e.error.text(); }
  };
  return std::visit(Visit{}, value);
}

}  // namespace memory_pipeline::error
