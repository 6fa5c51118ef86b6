#include "libs/ai/memory-pipeline/gardener.h"

#include <algorithm>

#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-domain/wiki_entity.h"
#include "libs/ai/memory-pipeline/wiki_ops.h"

namespace memory_pipeline::gardener {

namespace {

using memory_domain::state::MemoryState;
using orvex_json::Value;

std::size_t unreviewed(const MemoryState& state) {
  return static_cast<std::size_t>(std::count_if(state.wiki.unresolved.begin(), state.wiki.unresolved.end(),
                                                [](const auto& mention) { return !mention.reviewed; }));
}

Value rendered_or_null(const MemoryState& state, const std::string& slug) {
  auto page = state.wiki.render_page(slug, false);
  return page ? Value(std::move(*page)) : Value();
}

struct Built {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<std::string> mentions;
  Value input;
};

}  // namespace

bool Gardener::should_run_in(const MemoryState& state, const memory_domain::config::MemoryConfig& config, bool force,
                             const std::optional<std::string>&) const {
  if (!config.wiki.entities) return false;
  const std::size_t t = state.wiki.duplicate_candidates().size() + unreviewed(state);
  if (t >= kDueAt) return true;
  return t > 0 && force;
}

orvex_engine::Task<stage::StageResult<stage::StageOutcome>> Gardener::run(const stage::StageContext& context) const {
  Built built = context.state.read([](const MemoryState& state) {
    Built out;
    const auto& wiki = state.wiki;
    orvex_json::Array pairs;
    for (const auto& candidate : wiki.duplicate_candidates()) {
      if (out.pairs.size() == kPairsShown) break;
      out.pairs.emplace_back(candidate.first, candidate.second);
      orvex_json::Array pages;
      pages.push_back(rendered_or_null(state, candidate.first));
      pages.push_back(rendered_or_null(state, candidate.second));
      orvex_json::Object item;
      item.push_back("a", candidate.first);
      item.push_back("b", candidate.second);
      item.push_back("why", candidate.reason);
      item.push_back("pages", Value(std::move(pages)));
      pairs.push_back(Value(std::move(item)));
    }
    orvex_json::Array unresolved;
    for (const auto& mention : wiki.unresolved) {
      if (mention.reviewed || out.mentions.size() == kMentionsShown) continue;
      out.mentions.push_back(mention.id);
      orvex_json::Array candidates;
      orvex_json::Array pages;
      for (const auto& slug : mention.candidates) {
        candidates.push_back(Value(slug));
        if (auto page = wiki.render_page(slug, false)) pages.push_back(Value(std::move(*page)));
      }
      orvex_json::Object item;
      item.push_back("id", mention.id);
      item.push_back("mention", mention.mention);
      item.push_back("text", mention.text);
      item.push_back("candidates", Value(std::move(candidates)));
      item.push_back("pages", Value(std::move(pages)));
      unresolved.push_back(Value(std::move(item)));
    }
    orvex_json::Array index;
    for (const auto& entry : wiki.index()) {
      const auto* page = wiki.page(entry.slug);
      if (page != nullptr && memory_domain::wiki::entity::kind_of(*page)) index.push_back(Value(wiki.entity_line(*page)));
    }
    orvex_json::Object input;
    input.push_back("pairs", Value(std::move(pairs)));
    input.push_back("unresolved", Value(std::move(unresolved)));
    input.push_back("wiki_index", Value(std::move(index)));
    out.input = Value(std::move(input));
    return out;
  });
  if (built.pairs.empty() && built.mentions.empty()) co_return stage::StageOutcome{"gardener", true, "nothing to review"};

  auto reply = co_await context.call_json<GardenerOutput>("gardener", context.config.promoter, "wiki_ops", schema(),
                                                          std::move(built.input), std::nullopt);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::erase_if(reply->ops, [](const memory_domain::models::WikiOp& op) {
    return std::find(std::begin(wiki_ops::kGardenerOps), std::end(wiki_ops::kGardenerOps), op.op) ==
           std::end(wiki_ops::kGardenerOps);
  });
  const std::size_t pairs = built.pairs.size();
  const std::size_t mentions = built.mentions.size();
  auto folded = co_await context.commit(
      memory_domain::dag::payload::Garden{std::move(reply->ops), std::move(built.pairs), std::move(built.mentions)});
  if (!folded) co_return std::unexpected(std::move(folded.error()));
  const std::uint64_t applied = stage::change_count(folded->change, "applied");
  const std::uint64_t failed = stage::change_count(folded->change, "failed");
  context.emit_folded(*folded);
  co_return stage::StageOutcome{"gardener", true,
                                std::to_string(pairs) + " pairs, " + std::to_string(mentions) + " unresolved -> " +
                                    std::to_string(applied) + " ops applied, " + std::to_string(failed) + " rejected"};
}

orvex_json::Value schema() { return wiki_ops::op_schema(wiki_ops::kGardenerOps, true); }

}  // namespace memory_pipeline::gardener
