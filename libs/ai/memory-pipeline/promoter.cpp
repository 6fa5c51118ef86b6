#include "libs/ai/memory-pipeline/promoter.h"

#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-pipeline/wiki_ops.h"

namespace memory_pipeline::promoter {

namespace {

using memory_domain::dag::payload::PolicyDecision;
using memory_domain::state::MemoryState;
using orvex_json::Value;

struct Built {
  std::vector<PolicyDecision> decisions;
  std::size_t eligible = 0;
  std::optional<Value> input;  // none: nothing eligible
  std::optional<std::vector<std::string>> navigation;
};

}  // namespace

bool Promoter::should_run_in(const MemoryState& state, const memory_domain::config::MemoryConfig&, bool,
                             const std::optional<std::string>& conversation) const {
  return !state.pending_reflections_in(stage::scope_of(conversation)).empty();
}

orvex_engine::Task<stage::StageResult<stage::StageOutcome>> Promoter::run(const stage::StageContext& context) const {
  const auto& config = context.config;
  const bool entities = config.wiki.entities;
  const bool navigate = config.retrieval.strategy == memory_domain::config::RetrievalStrategy::Progressive;
  Built built = context.state.read([&](const MemoryState& state) {
    Built out;
    for (const auto* reflection : state.pending_reflections_in(stage::scope_of(context.conversation))) {
      auto decision = policy_.decide(*reflection, state, config);
      out.decisions.push_back({reflection->id, decision.promote, std::move(decision.reason)});
    }
    std::string query;
    orvex_json::Array reflections;
    for (const auto& decision : out.decisions) {
      if (!decision.promote) continue;
      ++out.eligible;
      const auto* reflection = state.reflection(decision.id);
      if (reflection == nullptr) continue;
      if (!query.empty()) query += ' ';
      query += reflection->text;
      orvex_json::Object item;
      item.push_back("id", reflection->id);
      item.push_back("text", reflection->text);
      item.push_back("kind", orvex_json::to_value(reflection->kind));
      item.push_back("confidence", stage::finite_or_null(reflection->confidence));
      reflections.push_back(Value(std::move(item)));
    }
    if (out.eligible == 0) return out;
    auto wiki = entities ? wiki_ops::entity_payload(state, config, query, top_k_, *retriever_, navigate)
                         : stage::wiki_payload(state, config, query, top_k_, *retriever_, navigate);
    orvex_json::Object input;
    input.push_back("reflections", Value(std::move(reflections)));
    for (auto& [key, value] : wiki.members.members()) input.push_back(key, std::move(value));
    out.input = Value(std::move(input));
    out.navigation = std::move(wiki.slugs);
    return out;
  });
  const std::size_t blocked = built.decisions.size() - built.eligible;

  if (!built.input) {
    auto folded = co_await context.commit(memory_domain::dag::payload::Promotion{std::move(built.decisions), {}});
    if (!folded) co_return std::unexpected(std::move(folded.error()));
    context.emit_folded(*folded);
    co_return stage::StageOutcome{"promoter", true,
                                  "nothing eligible (" + std::to_string(blocked) + " rejected by policy)"};
  }

  stage::StageResult<PromoterOutput> reply;
  if (entities) {
    reply = co_await context.call_json_prompt<PromoterOutput>(
        "promoter", "promoter_entities", config.promoter, "wiki_ops",
        wiki_ops::op_schema(wiki_ops::kEntityPromoterOps, true), std::move(*built.input), std::move(built.navigation));
  } else {
    reply = co_await context.call_json<PromoterOutput>("promoter", config.promoter, "wiki_ops",
                                                       wiki_ops::op_schema(wiki_ops::kTopicPromoterOps, false),
                                                       std::move(*built.input), std::move(built.navigation));
  }
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto folded = co_await context.commit(
      memory_domain::dag::payload::Promotion{std::move(built.decisions), std::move(reply->ops)});
  if (!folded) co_return std::unexpected(std::move(folded.error()));
  const std::uint64_t applied = stage::change_count(folded->change, "applied");
  const std::uint64_t failed = stage::change_count(folded->change, "failed");
  context.emit_folded(*folded);
  std::string summary = std::to_string(built.eligible) + " reflections -> " + std::to_string(applied) +
                        " ops applied, " + std::to_string(failed) + " rejected";
  if (blocked != 0) summary += "; " + std::to_string(blocked) + " blocked by policy";
  co_return stage::StageOutcome{"promoter", true, std::move(summary)};
}

}  // namespace memory_pipeline::promoter
