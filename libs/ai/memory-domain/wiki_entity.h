// Entity names: a name folded into a comparable form and into a page path, the kind of entity a
// page is, the names a page goes by, and the mentions of known entities found in a text.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/models.h"

namespace memory_domain::wiki::entity {

using models::EntityKind;
using models::WikiPage;

// Lower-cased (full mapping), then each character mapped: ß → ss, æ → ae, the Latin letters with
// accents that the table names to their base letter, ASCII letters and digits as they are, every
// other character to one blank. Blanks are not collapsed.
std::string fold(std::string_view text);
// The folded text's words joined by single blanks.
std::string normalize(std::string_view text);
// The folded text's words joined by "-".
std::string kebab(std::string_view text);
// The folder of a kind's pages ("people", "orgs", …); empty for me.
std::string_view kind_folder(EntityKind kind);
// "me" for the me entity; else the kind's folder, "/", kebab(name) and, when it is not empty,
// "-" and kebab(qualifier); none when kebab(name) is empty.
std::optional<std::string> derive_slug(EntityKind kind, std::string_view name,
                                       const std::optional<std::string>& qualifier);
// None for a part page; the stored kind; me for "me" and "people/user"; else by the first folder.
std::optional<EntityKind> kind_of(const WikiPage& page);
// The normalised aliases, title and last slug segment (hyphens as blanks), without the empty text.
std::set<std::string> names(const WikiPage& page);
// For a person whose normalised title has two words or more, the first.
std::optional<std::string> first_name(const WikiPage& page);

// One mention of a known entity in a text.
struct Mention {
  std::string mention;                  // the normalised phrase
  std::vector<std::string> candidates;  // byte-wise sorted, no duplicates, never empty
  bool first_name_only = false;         // every candidate reached through a first name only

  // {"mention", "candidates", "ambiguous", "first_name_only"}, as prompts show it.
  orvex_json::Value to_json() const;
  friend bool operator==(const Mention&, const Mention&) = default;
};

// A page that may describe the same entity as another, and why.
struct DuplicateCandidate {
  std::string first;  // the byte-wise smaller slug
  std::string second;
  std::string reason;
  friend bool operator==(const DuplicateCandidate&, const DuplicateCandidate&) = default;
};

// The key of a reviewed pair: the smaller slug, "|", the other.
std::string pair_key(std::string_view a, std::string_view b);

}  // namespace memory_domain::wiki::entity
