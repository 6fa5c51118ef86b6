// The common interface of the memory pipeline's stages and what a stage may touch during one pass
// (the stage context), the outcome a stage returns, and the small operations every stage shares:
// event emission, the wiki part of a prompt's input, the pinned pages, the strict JSON-schema
// builders, the unit-interval check of the model's numbers, and the one strict JSON model call.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/ai/memory-domain/config.h"
#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/ai/memory-domain/event_sink.h"
#include "libs/ai/memory-domain/shared.h"
#include "libs/ai/memory-domain/state.h"
#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/ai/memory-pipeline/error.h"
#include "libs/ai/memory-retrieval/base.h"
#include "libs/ai/memory-retrieval/navigation.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace memory_pipeline::stage {

using error::PipelineError;
template <class T>
using StageResult = std::expected<T, PipelineError>;

// What one stage run did.
struct StageOutcome {
  std::string stage;
  bool ran = false;
  std::string summary;  // one line for people

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<StageOutcome>("StageOutcome", field("stage", &StageOutcome::stage),
                                            field("ran", &StageOutcome::ran),
                                            field("summary", &StageOutcome::summary));
  }
  friend bool operator==(const StageOutcome&, const StageOutcome&) = default;
};

// Everything a stage may touch during one pipeline pass, lent read-only to each stage.
struct StageContext {
  memory_domain::shared::SharedState state;
  std::shared_ptr<memory_domain::dag::ledger::Ledger> ledger;
  std::shared_ptr<memory_llm::LlmProvider> llm;
  memory_domain::config::MemoryConfig config;
  std::shared_ptr<memory_domain::shared::EventSink> events;
  std::optional<std::string> conversation;  // none: the whole memory

  // Hands the event to the sink with its payload as an object (any other value wrapped as
  // {"value": ...}).
  void emit(std::string_view name, orvex_json::Value payload) const;
  void emit_all(std::vector<std::pair<std::string, orvex_json::Value>> events) const;

  // One strict JSON prompt: the stage's prompt and the input as one request, sent directly or,
  // with `navigation` (the pinned slugs), through the wiki navigator's tool loop; the exchange
  // emitted as "llm.call" (each navigation step as "retrieval.step" before it); the reply parsed
  // whole into T.
  template <class T>
  orvex_engine::Task<StageResult<T>> call_json_prompt(std::string stage, std::string prompt,
                                                      memory_domain::config::StageModel model,
                                                      std::string schema_name, orvex_json::Value schema,
                                                      orvex_json::Value input,
                                                      std::optional<std::vector<std::string>> navigation) const;
  // The same with the prompt named after the stage.
  template <class T>
  orvex_engine::Task<StageResult<T>> call_json(std::string stage, memory_domain::config::StageModel model,
                                               std::string schema_name, orvex_json::Value schema,
                                               orvex_json::Value input,
                                               std::optional<std::vector<std::string>> navigation) const {
    std::string prompt = stage;
    return call_json_prompt<T>(std::move(stage), std::move(prompt), std::move(model), std::move(schema_name),
                               std::move(schema), std::move(input), std::move(navigation));
  }

  // Commits the payload through the context's ledger on the blocking pool (a commit waits for a
  // synced append under the ledger's lock, which no engine worker may do); a refusal or a store
  // failure as the Dag error.
  orvex_engine::Task<StageResult<memory_domain::dag::fold::Folded>> commit(
      memory_domain::dag::payload::Payload payload) const;
  // Emits a commit's events in the order the fold raised them.
  void emit_folded(const memory_domain::dag::fold::Folded& folded) const;

  // The model exchange of a strict call, everything but the parsing: the reply text.
  orvex_engine::Task<StageResult<std::string>> exchange(std::string stage, std::string prompt,
                                                        memory_domain::config::StageModel model,
                                                        std::string schema_name, orvex_json::Value schema,
                                                        orvex_json::Value input,
                                                        std::optional<std::vector<std::string>> navigation) const;
};

// One pipeline stage; immutable after construction.
class Stage {
 public:
  virtual ~Stage() = default;
  // "observer", "reflector", "promoter", "splitter" or "gardener".
  virtual std::string_view name() const = 0;
  // The stage's trigger over the whole memory.
  bool should_run(const memory_domain::state::MemoryState& state, const memory_domain::config::MemoryConfig& config,
                  bool force) const {
    return should_run_in(state, config, force, std::nullopt);
  }
  // The stage's own trigger within a conversation's scope (none: the whole memory); called under
  // the state's read lock.
  virtual bool should_run_in(const memory_domain::state::MemoryState& state,
                             const memory_domain::config::MemoryConfig& config, bool force,
                             const std::optional<std::string>& conversation) const = 0;
  // The context outlives the run.
  virtual orvex_engine::Task<StageResult<StageOutcome>> run(const StageContext& context) const = 0;
};

// The conversation of a pass as the state's queries take it.
inline std::optional<std::string_view> scope_of(const std::optional<std::string>& conversation) {
  if (!conversation) return std::nullopt;
  return std::string_view(*conversation);
}

// The unsigned number under the key of a commit's result object; 0 when missing or not one.
std::uint64_t change_count(const orvex_json::Value& change, std::string_view key);
// Whether the key of a commit's result object holds true.
bool change_flag(const orvex_json::Value& change, std::string_view key);

// A number for a prompt's input, null when it is not finite.
orvex_json::Value finite_or_null(double value);

// The event-payload form of a value: an object as it is, anything else {"value": ...}.
orvex_json::Object to_payload(orvex_json::Value value);

// A "retrieval.step" payload: "stage", then the step's members in their order.
orvex_json::Object step_payload(std::string_view stage, const memory_retrieval::navigation::NavStep& step);

struct WikiPayload {
  orvex_json::Object members;                     // merged into the stage's input
  std::optional<std::vector<std::string>> slugs;  // present: navigate from these pinned pages
};

// The wiki part of a stage's input: with `navigate` off "wiki_index" and "relevant_pages" (the
// retriever's k hits rendered), with it on "wiki_folders" and "pinned_pages" and the slug list.
// The caller holds the state's read lock; nothing here takes a lock.
WikiPayload wiki_payload(const memory_domain::state::MemoryState& state,
                         const memory_domain::config::MemoryConfig& config, std::string_view query, std::size_t k,
                         const memory_retrieval::base::Retriever& retriever, bool navigate);

// The configured pinned pages that name a page of the wiki, in configured order.
std::vector<std::string> pinned_pages(const memory_domain::state::MemoryState& state,
                                      const memory_domain::config::MemoryConfig& config);

// {"type": "object", "additionalProperties": false, "required": [every key, in order],
// "properties": <properties>}.
orvex_json::Value strict_object(orvex_json::Value properties);
// The schema with its "type" made the pair [<previous type or null>, "null"], in place (appended
// when absent); a schema that is no object comes back as it is.
orvex_json::Value nullable(orvex_json::Value schema);

// Nothing when 0 <= value <= 1, else InvalidOutput "<stage> returned invalid output: <field> must
// be between 0 and 1, got <value>".
std::optional<PipelineError> check_unit(std::string_view stage, std::string_view field, double value);

// `check_unit` over the member of each item, in order; the first failure.
template <class Items, class Item>
std::optional<PipelineError> check_units(std::string_view stage, std::string_view field, const Items& items,
                                         double Item::*member) {
  for (const auto& item : items) {
    if (auto bad = check_unit(stage, field, item.*member)) return bad;
  }
  return std::nullopt;
}

// A number in plain decimal notation with the fewest digits that read back to it: 0.5, -0.2,
// 2 (no point for whole numbers), 0.00000015, 10000000000000000000000; NaN, inf and -inf.
std::string number_text(double value);

template <class T>
orvex_engine::Task<StageResult<T>> StageContext::call_json_prompt(std::string stage, std::string prompt,
                                                                  memory_domain::config::StageModel model,
                                                                  std::string schema_name, orvex_json::Value schema,
                                                                  orvex_json::Value input,
                                                                  std::optional<std::vector<std::string>> navigation) const {
  auto reply = co_await exchange(stage, std::move(prompt), std::move(model), std::move(schema_name),
                                 std::move(schema), std::move(input), std::move(navigation));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto parsed = orvex_json::from_text<T>(*reply);
  if (!parsed) {
    co_return std::unexpected(PipelineError::invalid_output(stage + " returned invalid output: " +
                                                            parsed.error().to_string()));
  }
  co_return std::move(*parsed);
}

}  // namespace memory_pipeline::stage
