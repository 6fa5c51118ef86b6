// The wiki edit operations a stage may ask for: the strict schema of an operation list, and the
// entity wiki's part of a stage's input (the entities the query mentions and the relevant pages).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-domain/wiki_entity.h"
#include "libs/ai/memory-pipeline/stage.h"

namespace memory_pipeline::wiki_ops {

using memory_domain::models::WikiOpType;

// The operations each caller offers, in the order the schema lists them.
inline constexpr WikiOpType kTopicPromoterOps[] = {
    WikiOpType::CreatePage,     WikiOpType::SetSummary,  WikiOpType::AddClaim,  WikiOpType::UpdateClaim,
    WikiOpType::SupersedeClaim, WikiOpType::DeleteClaim, WikiOpType::LinkPages, WikiOpType::MovePage};
inline constexpr WikiOpType kEntityPromoterOps[] = {
    WikiOpType::CreateEntity, WikiOpType::SetEntity,   WikiOpType::SetSummary,     WikiOpType::AddClaim,
    WikiOpType::UpdateClaim,  WikiOpType::SupersedeClaim, WikiOpType::DeleteClaim, WikiOpType::AddAlias,
    WikiOpType::AddRelation,  WikiOpType::RemoveRelation, WikiOpType::LinkPages,   WikiOpType::MoveClaims,
    WikiOpType::DeferMention};
inline constexpr WikiOpType kGardenerOps[] = {
    WikiOpType::MergeEntities, WikiOpType::UnmergeEntities, WikiOpType::SetEntity,    WikiOpType::SetSummary,
    WikiOpType::AddAlias,      WikiOpType::AddRelation,     WikiOpType::MoveClaims,   WikiOpType::CreateEntity,
    WikiOpType::AddClaim,      WikiOpType::ResolveMention};

// {"ops": [operation]}, each operation strict with 9 properties, 19 with the entity fields.
orvex_json::Value op_schema(std::span<const WikiOpType> allowed, bool entities);

// {"mention", "candidates", "ambiguous", "first_name_only"}.
orvex_json::Value mention_json(const memory_domain::wiki::entity::Mention& mention);

// The entity wiki's counterpart of `wiki_payload`: "mentions" and "me_exists", then either
// "wiki_folders", "pinned_pages" and "mentioned_pages" with the slugs already shown (navigating),
// or "wiki_index" and "relevant_pages". The caller holds the state's read lock.
stage::WikiPayload entity_payload(const memory_domain::state::MemoryState& state,
                                  const memory_domain::config::MemoryConfig& config, std::string_view query,
                                  std::size_t k, const memory_retrieval::base::Retriever& retriever, bool navigate);

// At most this many mentioned pages are loaded.
inline constexpr std::size_t kMentionedPages = 8;

}  // namespace memory_pipeline::wiki_ops
