#include "libs/ai/memory-service/error.h"

namespace memory_service::error {

ServiceError ServiceError::from(const memory_pipeline::error::PipelineError& error) {
  namespace pe = memory_pipeline::error::pipeline_error;
  if (const auto* llm = std::get_if<pe::Llm>(&error.value)) return ServiceError::llm(llm->error);
  if (const auto* dag = std::get_if<pe::Dag>(&error.value)) return from(dag->error);
  return ServiceError::llm(memory_llm::LlmError::invalid_output(error.to_string()));
}

ServiceError ServiceError::from(const memory_domain::dag::ledger::DagError& error) { return internal(error.text()); }

std::string ServiceError::to_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, service_error::Llm>) {
          return v.error.to_string();
        } else if constexpr (std::is_same_v<V, service_error::Storage>) {
          return "storage: " + v.error.display();
        } else {
          return v.message;
        }
      },
      value);
}

}  // namespace memory_service::error
