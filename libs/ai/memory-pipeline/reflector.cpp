#include "libs/ai/memory-pipeline/reflector.h"

#include <unordered_set>

#include "libs/ai/memory-pipeline/schema_parts.h"

namespace memory_pipeline::reflector {

namespace {

using memory_domain::models::ObservationKind;
using memory_domain::state::MemoryState;
using orvex_json::Value;

bool urgent(ObservationKind kind) { return kind == ObservationKind::Correction || kind == ObservationKind::Deletion; }

struct Built {
  std::vector<std::string> batch;
  Value input;
  std::optional<std::vector<std::string>> navigation;
  bool fast = false;
};

}  // namespace

bool Reflector::should_run_in(const MemoryState& state, const memory_domain::config::MemoryConfig& config, bool force,
                              const std::optional<std::string>& conversation) const {
  const auto open = state.open_observations_in(stage::scope_of(conversation));
  if (force || open.empty()) return !open.empty();
  for (const auto* observation : open) {
    if (urgent(observation->kind)) return true;
  }
  return open.size() >= config.thresholds.reflect_after_observations;
}

orvex_engine::Task<stage::StageResult<stage::StageOutcome>> Reflector::run(const stage::StageContext& context) const {
  const bool navigate = context.config.retrieval.strategy == memory_domain::config::RetrievalStrategy::Progressive &&
                        context.config.retrieval.navigate_reflector;
  Built built = context.state.read([&](const MemoryState& state) {
    Built out;
    const auto open = state.open_observations_in(stage::scope_of(context.conversation));
    std::string query;
    orvex_json::Array observations;
    std::unordered_set<std::string_view> seen;
    for (const auto* observation : open) {
      // The batch is the id map's keys: an id listed twice is sent once.
      if (seen.insert(observation->id).second) out.batch.push_back(observation->id);
      if (!query.empty()) query += ' ';
      query += observation->text;
      out.fast = out.fast || urgent(observation->kind);
      orvex_json::Object item;
      item.push_back("id", observation->id);
      item.push_back("text", observation->text);
      item.push_back("kind", orvex_json::to_value(observation->kind));
      item.push_back("speaker", orvex_json::to_value(observation->speaker));
      item.push_back("certainty", stage::finite_or_null(observation->certainty));
      observations.push_back(Value(std::move(item)));
    }
    auto wiki = stage::wiki_payload(state, context.config, query, top_k_, *retriever_, navigate);
    orvex_json::Object input;
    input.push_back("observations", Value(std::move(observations)));
    for (auto& [key, value] : wiki.members.members()) input.push_back(key, std::move(value));
    out.input = Value(std::move(input));
    out.navigation = std::move(wiki.slugs);
    return out;
  });
  const std::size_t n = built.batch.size();
  auto reply = co_await context.call_json<ReflectorOutput>("reflector", context.config.reflector, "reflections",
                                                           schema(), std::move(built.input), std::move(built.navigation));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (auto bad = stage::check_units("reflector", "confidence", reply->reflections,
                                     &memory_domain::dag::payload::ReflectionDraft::confidence))
    co_return std::unexpected(std::move(*bad));
  auto batch = built.batch;
  auto folded = co_await context.commit(memory_domain::dag::payload::Reflections{
      std::move(built.batch), std::move(reply->reflections), std::move(reply->discard_observation_ids)});
  if (!folded) co_return std::unexpected(std::move(folded.error()));
  // What is still open of the batch, read now: the fold reports what it created and discarded,
  // not what it left.
  const std::size_t left = context.state.read([&](const MemoryState& state) {
    std::size_t open = 0;
    for (const auto& id : batch) {
      const auto* observation = state.observation(id);
      if (observation != nullptr && observation->status == memory_domain::models::ObservationStatus::Open) ++open;
    }
    return open;
  });
  const std::uint64_t created = stage::change_count(folded->change, "created");
  const std::uint64_t discarded = stage::change_count(folded->change, "discarded");
  context.emit_folded(*folded);
  std::string summary = std::to_string(n) + " observations -> " + std::to_string(created) + " reflections, " +
                        std::to_string(discarded) + " discarded";
  if (left != 0) summary += ", " + std::to_string(left) + " left open";
  if (built.fast) summary += " (fast lane)";
  co_return stage::StageOutcome{"reflector", true, std::move(summary)};
}

orvex_json::Value schema() {
  using namespace schema_parts;
  orvex_json::Object item;
  item.push_back("text", typed("string"));
  item.push_back("kind", observation_kinds());
  item.push_back("observation_ids", string_list());
  item.push_back("confidence", typed("number"));
  item.push_back("promote", typed("boolean"));
  item.push_back("reason", typed("string"));
  orvex_json::Object top;
  top.push_back("reflections", array_of(stage::strict_object(Value(std::move(item)))));
  top.push_back("discard_observation_ids", string_list());
  return stage::strict_object(Value(std::move(top)));
}

}  // namespace memory_pipeline::reflector
