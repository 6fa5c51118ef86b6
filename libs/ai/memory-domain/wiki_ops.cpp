// The eighteen edit operations of the wiki. Each is a check phase (every refusal) followed by a
// change phase, so that a refused operation leaves the wiki as it was.
#include <algorithm>
#include <limits>
#include <set>

#include "libs/ai/memory-domain/ids.h"
#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace memory_domain::wiki {

namespace {

using models::ClaimStatus;
using models::WikiClaim;
using models::WikiOp;
using models::WikiOpType;
using Result = std::expected<std::string, std::string>;

std::unexpected<std::string> refuse(std::string why) { return std::unexpected(std::move(why)); }

std::uint64_t bumped(std::uint64_t version) {
  return version == std::numeric_limits<std::uint64_t>::max() ? version : version + 1;
}

std::string comparable(std::string_view text) { return std::string(orvex_text::trim(orvex_text::lower(text))); }

std::string text_of(const std::optional<std::string>& s) { return s.value_or(std::string()); }

bool has_claim(const WikiPage& p, std::string_view id) { return p.claim(id) != nullptr; }

std::string_view kind_word(const std::optional<EntityKind>& k) { return k ? k->word() : std::string_view(); }

// ---------------------------------------------------------------------------------------------
// Page operations.

Result create_page(Wiki& w, const WikiOp& op, std::uint64_t turn) {
  if (!ops::is_valid_slug(op.page_slug))
    return refuse("invalid slug '" + op.page_slug + "' (kebab-case, optional folders: 'folder/page-name')");
  if (w.pages.contains(op.page_slug)) return refuse("page '" + op.page_slug + "' already exists");
  auto title = ops::required(op.title, "create_page needs a title");
  if (!title) return refuse(title.error());
  w.pages.insert_or_assign(op.page_slug, WikiPage::create(op.page_slug, *title, text_of(op.summary), turn));
  return op.page_slug;
}

Result set_summary(Wiki& w, const WikiOp& op) {
  auto summary = ops::required(op.summary, "set_summary needs a summary");
  if (!summary) return refuse(summary.error());
  WikiPage& p = *w.pages.find(op.page_slug);
  p.summary = *summary;
  if (op.title && !op.title->empty()) p.title = *op.title;
  return op.page_slug;
}

Result link_pages(Wiki& w, const WikiOp& op) {
  const std::string target = text_of(op.target_slug);
  if (!w.pages.contains(target)) return refuse("link target '" + target + "' does not exist");
  if (target == op.page_slug) return refuse("cannot link a page to itself");
  WikiPage& p = *w.pages.find(op.page_slug);
  if (std::find(p.links.begin(), p.links.end(), target) != p.links.end()) return refuse("link already exists");
  p.links.push_back(target);
  return op.page_slug;
}

Result move_page(Wiki& w, const WikiOp& op) {
  const std::string target = text_of(op.target_slug);
  if (!ops::is_valid_slug(target)) return refuse("invalid target slug '" + target + "'");
  if (w.pages.contains(target)) return refuse("page '" + target + "' already exists");
  return w.rename_page(op.page_slug, target);
}

// ---------------------------------------------------------------------------------------------
// Claim operations.

Result add_claim(Wiki& w, const WikiOp& op, std::uint64_t turn) {
  auto text = ops::required(op.text, "add_claim needs text");
  if (!text) return refuse(text.error());
  WikiPage& p = *w.pages.find(op.page_slug);
  const std::string wanted = comparable(*text);
  for (const auto& c : p.claims) {
    if (c.status == ClaimStatus::Active && comparable(c.text) == wanted)
      return refuse("identical active claim already exists");
  }
  WikiClaim c = WikiClaim::create(*text, op.reflection_ids, turn);
  if (op.section) {
    const std::string_view section = orvex_text::trim(*op.section);
    if (!section.empty()) c.section = std::string(section);
  }
  p.claims.push_back(std::move(c));
  return op.page_slug;
}

// The operation's required text and the active claim it names on its page, or the refusal.
std::expected<std::pair<std::string, std::size_t>, std::string> text_and_claim(Wiki& w, const WikiOp& op,
                                                                               std::string_view needs_text) {
  auto text = ops::required(op.text, needs_text);
  if (!text) return refuse(text.error());
  auto at = ops::active_claim_index(*w.pages.find(op.page_slug), op);
  if (!at) return refuse(at.error());
  return std::pair{std::move(*text), *at};
}

Result update_claim(Wiki& w, const WikiOp& op, std::uint64_t turn) {
  auto found = text_and_claim(w, op, "update_claim needs text");
  if (!found) return refuse(found.error());
  auto& [text, at] = *found;
  WikiClaim& c = w.pages.find(op.page_slug)->claims[at];
  c.history.push_back(std::move(c.text));
  c.text = text;
  c.updated_turn = turn;
  for (const auto& r : op.reflection_ids) {
    if (std::find(c.source_reflection_ids.begin(), c.source_reflection_ids.end(), r) == c.source_reflection_ids.end())
      c.source_reflection_ids.push_back(r);
  }
  return op.page_slug;
}

Result supersede_claim(Wiki& w, const WikiOp& op, std::uint64_t turn) {
  auto found = text_and_claim(w, op, "supersede_claim needs the new text");
  if (!found) return refuse(found.error());
  WikiPage& p = *w.pages.find(op.page_slug);
  WikiClaim fresh = WikiClaim::create(found->first, op.reflection_ids, turn);
  WikiClaim& old = p.claims[found->second];
  old.status = ClaimStatus::Superseded;
  old.superseded_by = fresh.id;
  old.updated_turn = turn;
  p.claims.push_back(std::move(fresh));
  return op.page_slug;
}

Result delete_claim(Wiki& w, const WikiOp& op, std::uint64_t turn) {
  WikiPage& p = *w.pages.find(op.page_slug);
  auto at = ops::active_claim_index(p, op);
  if (!at) return refuse(at.error());
  WikiClaim& c = p.claims[*at];
  c.status = ClaimStatus::Deleted;
  c.text = std::string(models::kRedacted);
  c.history.clear();
  c.updated_turn = turn;
  return op.page_slug;
}

Result move_claims(Wiki& w, const WikiOp& op) {
  const std::string target = w.redirect(text_of(op.target_slug));
  if (!w.pages.contains(target)) return refuse("target '" + target + "' does not exist");
  if (target == op.page_slug) return refuse("source and target are the same page");
  if (op.claim_ids.empty()) return refuse("move_claims needs claim_ids");
  WikiPage& source = *w.pages.find(op.page_slug);
  for (const auto& id : op.claim_ids) {
    if (!has_claim(source, id)) return refuse("claim '" + id + "' not on page '" + op.page_slug + "'");
  }
  std::vector<WikiClaim> moved = ops::take_claims(source.claims, [&](const WikiClaim& c) {
    return std::find(op.claim_ids.begin(), op.claim_ids.end(), c.id) != op.claim_ids.end();
  });
  WikiPage& dest = *w.pages.find(target);
  for (auto& c : moved) dest.claims.push_back(std::move(c));
  return target;
}

// ---------------------------------------------------------------------------------------------
// Entity operations.

Result create_entity(Wiki& w, const WikiOp& op, std::uint64_t turn) {
  if (!op.kind) return refuse("create_entity needs a kind");
  auto title = ops::required(op.title, "create_entity needs the name (title)");
  if (!title) return refuse(title.error());
  const std::string name(orvex_text::trim(*title));
  const auto slug = entity::derive_slug(*op.kind, name, op.qualifier);
  if (!slug) return refuse("no path can be made from the name '" + name + "'");
  if (!ops::is_valid_slug(*slug)) return refuse("no valid path from '" + name + "' (" + *slug + ")");
  if (const WikiPage* existing = w.page(*slug))
    return refuse("entity '" + existing->title + "' already exists at " + *slug +
                  ": add to it, or give a qualifier if this is someone else");
  WikiPage p = WikiPage::create(*slug, name, text_of(op.summary), turn);
  p.id = ids::new_id("ent");
  if (op.disambiguation && !orvex_text::trim(*op.disambiguation).empty()) p.disambiguation = op.disambiguation;
  p.kind = op.kind;
  p.sensitive = *op.kind != EntityKind::Me && op.sensitive.value_or(false);
  p.aliases = entity_ops::new_aliases(p, op.aliases);
  w.pages.insert_or_assign(*slug, std::move(p));
  return *slug;
}

Result set_entity(Wiki& w, const WikiOp& op) {
  WikiPage& p = *w.pages.find(op.page_slug);
  const auto stored_kind = entity::kind_of(p);
  const std::optional<EntityKind> kind = op.kind ? op.kind : stored_kind;
  if (!kind) return refuse("set_entity needs a kind for a page without one");
  std::string name = p.title;
  if (op.title && !orvex_text::trim(*op.title).empty()) name = std::string(orvex_text::trim(*op.title));
  const bool same_name = entity::normalize(name) == entity::normalize(p.title);
  std::optional<std::string> move_to;
  if (!same_name || (op.kind && stored_kind != op.kind) || op.qualifier) {
    const auto derived = entity::derive_slug(*kind, name, op.qualifier);
    if (derived && ops::is_valid_slug(*derived) && *derived != op.page_slug) {
      if (w.pages.contains(*derived))
        return refuse("'" + *derived + "' already exists: merge_entities instead, or give a qualifier");
      if (auto blocked = w.rename_blocker(op.page_slug, *derived)) return refuse(std::move(*blocked));
      move_to = *derived;
    }
  }
  const std::string old_title = p.title;
  p.kind = kind;
  p.title = name;
  if (!same_name) {
    for (auto& a : entity_ops::new_aliases(p, {old_title})) p.aliases.push_back(std::move(a));
  }
  if (op.disambiguation) {
    const std::string_view d = orvex_text::trim(*op.disambiguation);
    p.disambiguation = d.empty() ? std::nullopt : std::optional<std::string>(std::string(d));
  }
  if (op.sensitive) p.sensitive = *kind != EntityKind::Me && *op.sensitive;
  if (p.id.empty()) p.id = ids::new_id("ent");
  if (move_to) return w.rename_page(op.page_slug, *move_to);
  return op.page_slug;
}

Result add_alias(Wiki& w, const WikiOp& op) {
  WikiPage& p = *w.pages.find(op.page_slug);
  auto added = entity_ops::new_aliases(p, op.aliases);
  if (added.empty()) return refuse("no new aliases (empty, or it already goes by them)");
  for (auto& a : added) p.aliases.push_back(std::move(a));
  return op.page_slug;
}

Result add_relation(Wiki& w, const WikiOp& op) {
  auto rel = entity_ops::relation_name(op);
  if (!rel) return refuse(rel.error());
  const std::string target = w.redirect(text_of(op.target_slug));
  if (!w.pages.contains(target)) return refuse("relation target '" + target + "' does not exist");
  if (target == op.page_slug) return refuse("cannot relate a page to itself");
  WikiPage& p = *w.pages.find(op.page_slug);
  const models::Relation r{*rel, target};
  if (std::find(p.relations.begin(), p.relations.end(), r) != p.relations.end())
    return refuse("relation already exists");
  p.relations.push_back(r);
  return op.page_slug;
}

Result remove_relation(Wiki& w, const WikiOp& op) {
  auto rel = entity_ops::relation_name(op);
  if (!rel) return refuse(rel.error());
  const std::string target = w.redirect(text_of(op.target_slug));
  WikiPage& p = *w.pages.find(op.page_slug);
  const models::Relation r{*rel, target};
  if (std::erase(p.relations, r) == 0) return refuse("no relation " + *rel + " -> " + target);
  return op.page_slug;
}

Result defer_mention(Wiki& w, const WikiOp& op, std::uint64_t turn) {
  auto mention = ops::required(op.mention, "defer_mention needs the mention");
  if (!mention) return refuse(mention.error());
  auto text = ops::required(op.text, "defer_mention needs the claim text");
  if (!text) return refuse(text.error());
  std::vector<std::string> candidates;
  for (const auto& c : op.candidates) {
    std::string to = w.redirect(c);
    if (w.pages.contains(to)) candidates.push_back(std::move(to));
  }
  w.unresolved.push_back({ids::new_id("men"), *mention, *text, std::move(candidates), op.reflection_ids, turn, false});
  return std::string();
}

Result resolve_mention(Wiki& w, const WikiOp& op) {
  auto id = ops::required(op.claim_id, "resolve_mention needs the mention id (claim_id)");
  if (!id) return refuse(id.error());
  if (std::erase_if(w.unresolved, [&](const entity_ops::UnresolvedMention& m) { return m.id == *id; }) == 0)
    return refuse("no unresolved mention '" + *id + "'");
  return std::string();
}

// ---------------------------------------------------------------------------------------------
// Merging and unmerging.

// Whether an entity of kind `a` may be merged into one of kind `b`.
bool kinds_fit(const std::optional<EntityKind>& a, const std::optional<EntityKind>& b) {
  return !a || !b || *a == *b || *b == EntityKind::Me;
}

Result merge_entities(Wiki& w, const WikiOp& op, std::uint64_t turn) {
  const std::string a = op.page_slug;
  const std::string b = w.redirect(text_of(op.target_slug));
  if (a == b) return refuse("cannot merge a page into itself");
  if (a == "me") return refuse("the user's own page cannot be merged away; merge into it instead");
  if (!w.pages.contains(a) || !w.pages.contains(b))
    return refuse("merge needs two existing pages ('" + a + "', '" + b + "')");
  const auto kind_a = entity::kind_of(*w.page(a));
  const auto kind_b = entity::kind_of(*w.page(b));
  if (!kinds_fit(kind_a, kind_b))
    return refuse("cannot merge a " + std::string(kind_word(kind_a)) + " into a " + std::string(kind_word(kind_b)));

  std::vector<std::string> part_slugs;
  for (const WikiPage* part : w.parts(a)) part_slugs.push_back(part->slug);
  // The parts of A move below B: were B one of them, or below one, the move would take B away
  // (renamed or folded) before A's claims reach it.
  for (const auto& p_slug : part_slugs) {
    if (b == p_slug || b.starts_with(p_slug + "/")) return refuse("cannot merge a page into one of its own parts");
  }

  entity_ops::MergedEntity record;
  record.into = b;
  record.turn = turn;
  for (const auto& p_slug : part_slugs) {
    // A listed as its own part, or a part filed above A (stored data only), would take A along:
    // such a part stays where it is.
    if (p_slug == a || a.starts_with(p_slug + "/")) continue;
    const std::size_t slash = p_slug.rfind('/');
    const std::string n = b + "/" + (slash == std::string::npos ? p_slug : p_slug.substr(slash + 1));
    const WikiPage* there = w.page(n);
    if (there != nullptr && there->part_of == b) {
      WikiPage* folded = w.pages.find(p_slug);
      if (folded == nullptr) continue;
      WikiPage removed = std::move(*folded);
      w.pages.erase(p_slug);
      std::vector<std::string> ids;
      WikiPage& into = *w.pages.find(n);
      for (auto& c : removed.claims) {
        ids.push_back(c.id);
        into.claims.push_back(std::move(c));
      }
      removed.claims.clear();
      w.repoint(p_slug, n);
      record.parts.push_back({p_slug, n, std::pair{std::move(removed), std::move(ids)}});
    } else if (there == nullptr) {
      if (!w.rename_page(p_slug, n)) continue;
      w.pages.find(n)->part_of = b;
      record.parts.push_back({p_slug, n, std::nullopt});
    }
  }

  WikiPage gone = std::move(*w.pages.find(a));
  w.pages.erase(a);
  std::vector<WikiClaim> claims = std::move(gone.claims);
  gone.claims.clear();
  for (const auto& c : claims) record.claim_ids.push_back(c.id);
  std::vector<std::string> names{gone.title};
  names.insert(names.end(), gone.aliases.begin(), gone.aliases.end());
  std::vector<models::Relation> relations;
  for (const auto& r : gone.relations) {
    if (r.target != b) relations.push_back(r);
  }
  std::vector<std::string> links;
  for (const auto& l : gone.links) {
    if (l != b) links.push_back(l);
  }

  WikiPage& kept = *w.pages.find(b);
  for (auto& c : claims) kept.claims.push_back(std::move(c));
  record.aliases_added = entity_ops::new_aliases(kept, names);
  kept.aliases.insert(kept.aliases.end(), record.aliases_added.begin(), record.aliases_added.end());
  for (const auto& r : relations) {
    if (std::find(kept.relations.begin(), kept.relations.end(), r) == kept.relations.end()) {
      kept.relations.push_back(r);
      record.relations_added.push_back(r);
    }
  }
  for (const auto& l : links) {
    if (std::find(kept.links.begin(), kept.links.end(), l) == kept.links.end()) kept.links.push_back(l);
  }
  if (!kept.disambiguation && gone.disambiguation) kept.disambiguation = gone.disambiguation;
  if (gone.sensitive) kept.sensitive = true;
  record.rewritten = w.repoint(a, b);
  record.page = std::move(gone);
  // A slug merged away, made again and merged again: the new record replaces the earlier one.
  w.merged.insert_or_assign(a, std::move(record));
  std::erase_if(w.reviewed_pairs, [&](const std::string& key) {
    const std::size_t bar = key.find('|');
    const std::string_view k = key;
    return k.substr(0, bar) == a || (bar != std::string::npos && k.substr(bar + 1) == a);
  });
  return b;
}

// The slug a restored part takes: its own, or, when a page holds that again, the first free
// "-2" to "-99" after it; none when all are taken.
std::optional<std::string> free_part_slug(const Wiki& w, const std::string& from) {
  if (!w.pages.contains(from)) return from;
  for (int n = 2; n <= 99; ++n) {
    std::string candidate = from + "-" + std::to_string(n);
    if (!w.pages.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

Result unmerge_entities(Wiki& w, const WikiOp& op, std::uint64_t turn) {
  const std::string a = op.page_slug;
  if (w.pages.contains(a)) return refuse("'" + a + "' exists; nothing to unmerge");
  const entity_ops::MergedEntity* stored = w.merged.find(a);
  if (stored == nullptr) return refuse("'" + a + "' was not merged");
  entity_ops::MergedEntity m = *stored;
  w.merged.erase(a);
  WikiPage restored = std::move(m.page);

  const std::set<std::string> claim_ids(m.claim_ids.begin(), m.claim_ids.end());
  for (auto& [slug, p] : w.pages) {
    for (auto& c : ops::take_claims(p.claims, [&](const WikiClaim& c) { return claim_ids.contains(c.id); }))
      restored.claims.push_back(std::move(c));
  }
  if (WikiPage* k = w.pages.find(m.into)) {
    std::erase_if(k->aliases, [&](const std::string& x) {
      return std::find(m.aliases_added.begin(), m.aliases_added.end(), x) != m.aliases_added.end();
    });
    std::erase_if(k->relations, [&](const models::Relation& r) {
      return std::find(m.relations_added.begin(), m.relations_added.end(), r) != m.relations_added.end();
    });
  }
  for (const auto& s : m.rewritten) {
    WikiPage* p = w.pages.find(s);
    if (p == nullptr) continue;
    for (auto& l : p->links) {
      if (l == m.into) l = a;
    }
    for (auto& r : p->relations) {
      if (r.target == m.into) r.target = a;
    }
  }
  restored.version = bumped(restored.version);
  restored.updated_turn = turn;
  restored.slug = a;
  w.pages.insert_or_assign(a, std::move(restored));

  for (auto it = m.parts.rbegin(); it != m.parts.rend(); ++it) {
    WikiPage part;
    if (!it->folded) {
      WikiPage* moved = w.pages.find(it->to);
      if (moved == nullptr) continue;
      part = std::move(*moved);
      w.pages.erase(it->to);
    } else {
      part = it->folded->first;
      part.claims.clear();
      if (WikiPage* to = w.pages.find(it->to)) {
        const auto& ids = it->folded->second;
        part.claims = ops::take_claims(
            to->claims, [&](const WikiClaim& c) { return std::find(ids.begin(), ids.end(), c.id) != ids.end(); });
      }
    }
    // The restored part never replaces a page made under its old slug since the merge.
    const auto slug = free_part_slug(w, it->from);
    if (!slug) {
      WikiPage& home = *w.pages.find(a);
      for (auto& c : part.claims) home.claims.push_back(std::move(c));
      continue;
    }
    part.slug = *slug;
    part.part_of = a;
    w.pages.insert_or_assign(*slug, std::move(part));
  }
  return a;
}

// The page a claim with the id lives on: the named page when it holds it, else the first that does.
void find_claim_home(const Wiki& w, WikiOp& op) {
  if (!op.claim_id) return;
  if (const WikiPage* p = w.page(op.page_slug); p != nullptr && has_claim(*p, *op.claim_id)) return;
  if (auto found = w.find_claim(*op.claim_id)) op.page_slug = found->first->slug;
}

// Follows the section's part pages down; a page seen before (parts that form a cycle in stored
// data) or the fifth step ends the descent.
void route_to_section(const Wiki& w, WikiOp& op) {
  if (!op.section) return;
  std::set<std::string> seen{op.page_slug};
  for (int step = 0; step < 5; ++step) {
    auto part = w.part_for_section(op.page_slug, *op.section);
    if (!part || !seen.insert(*part).second) return;
    op.page_slug = std::move(*part);
  }
}

bool needs_page(WikiOpType t) {
  switch (t) {
    case WikiOpType::CreatePage:
    case WikiOpType::CreateEntity:
    case WikiOpType::UnmergeEntities:
    case WikiOpType::DeferMention:
    case WikiOpType::ResolveMention: return false;
    default: return true;
  }
}

}  // namespace

std::expected<std::string, std::string> Wiki::apply(const models::WikiOp& given, std::uint64_t turn) {
  WikiOp op = given;
  if (op.op != WikiOpType::UnmergeEntities && merged.contains(op.page_slug)) op.page_slug = redirect(op.page_slug);
  if (op.op == WikiOpType::UpdateClaim || op.op == WikiOpType::SupersedeClaim || op.op == WikiOpType::DeleteClaim)
    find_claim_home(*this, op);
  if (op.op == WikiOpType::AddClaim) route_to_section(*this, op);
  if (needs_page(op.op) && !pages.contains(op.page_slug)) return refuse("page '" + op.page_slug + "' does not exist");

  Result result = [&]() -> Result {
    switch (op.op) {
      case WikiOpType::CreatePage: return create_page(*this, op, turn);
      case WikiOpType::SetSummary: return set_summary(*this, op);
      case WikiOpType::AddClaim: return add_claim(*this, op, turn);
      case WikiOpType::UpdateClaim: return update_claim(*this, op, turn);
      case WikiOpType::SupersedeClaim: return supersede_claim(*this, op, turn);
      case WikiOpType::DeleteClaim: return delete_claim(*this, op, turn);
      case WikiOpType::LinkPages: return link_pages(*this, op);
      case WikiOpType::MovePage: return move_page(*this, op);
      case WikiOpType::CreateEntity: return create_entity(*this, op, turn);
      case WikiOpType::SetEntity: return set_entity(*this, op);
      case WikiOpType::AddAlias: return add_alias(*this, op);
      case WikiOpType::AddRelation: return add_relation(*this, op);
      case WikiOpType::RemoveRelation: return remove_relation(*this, op);
      case WikiOpType::MergeEntities: return merge_entities(*this, op, turn);
      case WikiOpType::UnmergeEntities: return unmerge_entities(*this, op, turn);
      case WikiOpType::MoveClaims: return move_claims(*this, op);
      case WikiOpType::DeferMention: return defer_mention(*this, op, turn);
      case WikiOpType::ResolveMention: return resolve_mention(*this, op);
    }
    return refuse("unknown operation");
  }();
  if (!result) return result;

  if (WikiPage* stamped = pages.find(*result)) {
    stamped->updated_turn = turn;
    const bool keeps_version =
        op.op == WikiOpType::CreatePage || op.op == WikiOpType::CreateEntity || op.op == WikiOpType::UnmergeEntities;
    if (!keeps_version) stamped->version = bumped(stamped->version);
  }
  refresh_folder_summaries(std::vector<std::string>{op.page_slug, *result});
  return result;
}

}  // namespace memory_domain::wiki
