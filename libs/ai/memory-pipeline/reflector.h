// The second pipeline stage: the open observations, with the relevant part of the wiki, become
// reflections (durable conclusions, each proposed for the wiki or not) and a list of observations
// worth nothing; one commit creates the reflections and closes the observations.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-pipeline/stage.h"

namespace memory_pipeline::reflector {

struct ReflectorOutput {
  std::vector<memory_domain::dag::payload::ReflectionDraft> reflections;
  std::vector<std::string> discard_observation_ids;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ReflectorOutput>("ReflectorOutput", field("reflections", &ReflectorOutput::reflections),
                                               field("discard_observation_ids",
                                                     &ReflectorOutput::discard_observation_ids));
  }
};

class Reflector final : public stage::Stage {
 public:
  Reflector(std::shared_ptr<const memory_retrieval::base::Retriever> retriever, std::size_t top_k)
      : retriever_(std::move(retriever)), top_k_(top_k) {}
  std::string_view name() const override { return "reflector"; }
  bool should_run_in(const memory_domain::state::MemoryState& state, const memory_domain::config::MemoryConfig& config,
                     bool force, const std::optional<std::string>& conversation) const override;
  orvex_engine::Task<stage::StageResult<stage::StageOutcome>> run(const stage::StageContext& context) const override;

 private:
  std::shared_ptr<const memory_retrieval::base::Retriever> retriever_;
  std::size_t top_k_;
};

// The strict reply schema ("reflections").
orvex_json::Value schema();

}  // namespace memory_pipeline::reflector
