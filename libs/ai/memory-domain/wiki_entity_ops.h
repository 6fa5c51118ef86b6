// The records the wiki keeps about merges and deferred mentions, and the helpers the entity edit
// operations share: the canonical name of a relation and the aliases a page does not go by yet.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/ai/memory-domain/models.h"

namespace memory_domain::wiki::entity_ops {

using models::Relation;
using models::WikiPage;

// One part page of a page merged away, and where it went.
struct MovedPart {
  std::string from;
  std::string to;
  // When the part was folded into an existing part page: the removed part page (claims emptied)
  // and the ids of its claims that moved; written as a two-element array.
  std::optional<std::pair<WikiPage, std::vector<std::string>>> folded;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<MovedPart>("MovedPart", field("from", &MovedPart::from), field("to", &MovedPart::to),
                                         field("folded", &MovedPart::folded));
  }
  friend bool operator==(const MovedPart&, const MovedPart&) = default;
};

// What remains of a page merged into another, kept under the slug it had.
struct MergedEntity {
  WikiPage page;  // as it was when removed, claims emptied
  std::string into;
  std::vector<std::string> claim_ids;
  std::vector<std::string> aliases_added;
  std::vector<Relation> relations_added;
  std::vector<std::string> rewritten;
  std::uint64_t turn = 0;
  std::vector<MovedPart> parts;

  static auto json_record() {
    using orvex_json::field;
    using M = MergedEntity;
    return orvex_json::record<M>("MergedEntity", field("page", &M::page), field("into", &M::into),
                                 field("claim_ids", &M::claim_ids), field("aliases_added", &M::aliases_added),
                                 field("relations_added", &M::relations_added), field("rewritten", &M::rewritten),
                                 field("turn", &M::turn),
                                 field("parts", &M::parts, orvex_json::defaulted).skip_if(orvex_json::if_empty));
  }
  friend bool operator==(const MergedEntity&, const MergedEntity&) = default;
};

// A mention that could not be placed on a page yet.
struct UnresolvedMention {
  std::string id;  // prefix "men"
  std::string mention;
  std::string text;
  std::vector<std::string> candidates;
  std::vector<std::string> reflection_ids;
  std::uint64_t turn = 0;
  bool reviewed = false;

  static auto json_record() {
    using orvex_json::field;
    using U = UnresolvedMention;
    return orvex_json::record<U>("UnresolvedMention", field("id", &U::id), field("mention", &U::mention),
                                 field("text", &U::text), field("candidates", &U::candidates),
                                 field("reflection_ids", &U::reflection_ids, orvex_json::defaulted),
                                 field("turn", &U::turn), field("reviewed", &U::reviewed, false));
  }
  friend bool operator==(const UnresolvedMention&, const UnresolvedMention&) = default;
};

// The operation's relation normalised with blanks as "_" ("Works at" → "works_at"), or the refusal.
std::expected<std::string, std::string> relation_name(const models::WikiOp& op);

// The proposed names, trimmed, whose normalised form the page does not go by yet (by title or
// alias), each once, in proposal order.
std::vector<std::string> new_aliases(const WikiPage& page, const std::vector<std::string>& proposed);

}  // namespace memory_domain::wiki::entity_ops
