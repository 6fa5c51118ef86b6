// The error of every pipeline stage operation, in four kinds, with the text each shows.
#pragma once

#include <string>
#include <variant>

#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/ai/memory-llm/memory_llm.h"

namespace memory_pipeline::error {

namespace pipeline_error {
struct Llm {
  memory_llm::LlmError error;
  friend bool operator==(const Llm&, const Llm&) = default;
};
// "<stage> returned invalid output: <detail>".
struct InvalidOutput {
  std::string message;
  friend bool operator==(const InvalidOutput&, const InvalidOutput&) = default;
};
struct MissingPrompt {
  std::string name;
  friend bool operator==(const MissingPrompt&, const MissingPrompt&) = default;
};
struct Dag {
  memory_domain::dag::ledger::DagError error;
  friend bool operator==(const Dag&, const Dag&) = default;
};
}  // namespace pipeline_error

struct PipelineError {
  std::variant<pipeline_error::Llm, pipeline_error::InvalidOutput, pipeline_error::MissingPrompt, pipeline_error::Dag>
      value;

  static PipelineError llm(memory_llm::LlmError e) { return {pipeline_error::Llm{std::move(e)}}; }
  static PipelineError invalid_output(std::string m) { return {pipeline_error::InvalidOutput{std::move(m)}}; }
  static PipelineError missing_prompt(std::string n) { return {pipeline_error::MissingPrompt{std::move(n)}}; }
  static PipelineError dag(memory_domain::dag::ledger::DagError e) { return {pipeline_error::Dag{std::move(e)}}; }

  // The model error's text, the invalid-output message unchanged, "no prompt for stage '<name>'",
  // or the ledger error's text.
  std::string to_string() const;
  friend bool operator==(const PipelineError&, const PipelineError&) = default;
};

}  // namespace memory_pipeline::error
