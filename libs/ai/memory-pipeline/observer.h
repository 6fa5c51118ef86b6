// The first pipeline stage: the messages no pass has covered yet become short observations worth
// keeping beyond the conversation, committed with the batch they came from so that no message is
// sent twice.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-pipeline/stage.h"

namespace memory_pipeline::observer {

struct ObserverOutput {
  std::vector<memory_domain::dag::payload::ObservationDraft> observations;
  static auto json_record() {
    return orvex_json::record<ObserverOutput>("ObserverOutput",
                                              orvex_json::field("observations", &ObserverOutput::observations));
  }
};

// What one pass shows the model: the batch (every unobserved message of the scope) and the input
// object, whose "messages" leave out the messages that carry an audience.
struct ObserverInput {
  std::vector<std::string> batch;
  std::size_t shown = 0;  // messages in the input
  orvex_json::Value input;
};
// Called under the state's read lock.
ObserverInput build_input(const memory_domain::state::MemoryState& state,
                          const std::optional<std::string>& conversation);

class Observer final : public stage::Stage {
 public:
  std::string_view name() const override { return "observer"; }
  bool should_run_in(const memory_domain::state::MemoryState& state, const memory_domain::config::MemoryConfig& config,
                     bool force, const std::optional<std::string>& conversation) const override;
  orvex_engine::Task<stage::StageResult<stage::StageOutcome>> run(const stage::StageContext& context) const override;
};

// The strict reply schema ("observations").
orvex_json::Value schema();

}  // namespace memory_pipeline::observer
