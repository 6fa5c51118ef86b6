#include "libs/ai/memory-pipeline/splitter.h"

#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-pipeline/schema_parts.h"

namespace memory_pipeline::splitter {

namespace {

using memory_domain::state::MemoryState;
using memory_domain::wiki::split::PartPlan;
using orvex_json::Value;

// A split committed: "<slug> -> <parts> parts (<by>)", the commit's events emitted.
orvex_engine::Task<stage::StageResult<std::string>> commit_split(const stage::StageContext& context, std::string slug,
                                                                  std::vector<PartPlan> parts, std::string by) {
  std::string line = slug + " -> ";
  auto folded = co_await context.commit(memory_domain::dag::payload::Split{std::move(slug), std::move(parts), by});
  if (!folded) co_return std::unexpected(std::move(folded.error()));
  const std::uint64_t count = stage::change_count(folded->change, "parts");
  context.emit_folded(*folded);
  co_return line + std::to_string(count) + " parts (" + by + ")";
}

}  // namespace

bool Splitter::should_run_in(const MemoryState& state, const memory_domain::config::MemoryConfig& config, bool,
                             const std::optional<std::string>&) const {
  return config.wiki.entities && !state.wiki.oversized().empty();
}

orvex_engine::Task<stage::StageResult<stage::StageOutcome>> Splitter::run(const stage::StageContext& context) const {
  std::vector<std::string> slugs = context.state.read([](const MemoryState& state) { return state.wiki.oversized(); });
  if (slugs.size() > kPagesPerPass) slugs.resize(kPagesPerPass);
  std::string summary;
  for (auto& slug : slugs) {
    auto plan = context.state.read([&](const MemoryState& state) { return state.wiki.section_plan(slug); });
    stage::StageResult<std::string> line;
    if (plan) {
      line = co_await commit_split(context, slug, std::move(*plan), "sections");
    } else {
      Value input = context.state.read([&](const MemoryState& state) {
        orvex_json::Object out;
        auto page = state.wiki.render_page(slug, false);
        out.push_back("page", page ? Value(std::move(*page)) : Value());
        orvex_json::Array existing;
        for (const auto* part : state.wiki.parts(slug)) {
          orvex_json::Object item;
          item.push_back("name", part->title);
          item.push_back("summary", part->summary);
          existing.push_back(Value(std::move(item)));
        }
        out.push_back("existing_parts", Value(std::move(existing)));
        out.push_back("limit_chars", memory_domain::wiki::split::kSplitAbove);
        return Value(std::move(out));
      });
      auto reply = co_await context.call_json<SplitterOutput>("splitter", context.config.promoter, "wiki_split",
                                                              schema(), std::move(input), std::nullopt);
      if (!reply) co_return std::unexpected(std::move(reply.error()));
      // Only the page's own claims may move.
      context.state.read([&](const MemoryState& state) {
        const auto* page = state.wiki.page(slug);
        for (auto& part : reply->parts) {
          std::erase_if(part.claim_ids,
                        [&](const std::string& id) { return page == nullptr || page->claim(id) == nullptr; });
        }
      });
      line = co_await commit_split(context, slug, std::move(reply->parts), "model");
    }
    if (!line) co_return std::unexpected(std::move(line.error()));
    if (!summary.empty()) summary += "; ";
    summary += *line;
  }
  co_return stage::StageOutcome{"splitter", true, std::move(summary)};
}

orvex_json::Value schema() {
  using namespace schema_parts;
  orvex_json::Object item;
  item.push_back("name", typed("string"));
  item.push_back("summary", typed("string"));
  item.push_back("sensitive", typed("boolean"));
  item.push_back("claim_ids", string_list());
  orvex_json::Object top;
  top.push_back("parts", array_of(stage::strict_object(Value(std::move(item)))));
  return stage::strict_object(Value(std::move(top)));
}

}  // namespace memory_pipeline::splitter
