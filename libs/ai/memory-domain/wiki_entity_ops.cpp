#include "libs/ai/memory-domain/wiki_entity_ops.h"

#include <algorithm>
#include <set>

#include "libs/ai/memory-domain/wiki.h"
#include "libs/ai/memory-domain/wiki_entity.h"
#include "libs/platform/text/white_space.h"

namespace memory_domain::wiki::entity_ops {

std::expected<std::string, std::string> relation_name(const models::WikiOp& op) {
  if (op.relation && !op.relation->empty()) {
    std::string name = entity::normalize(*op.relation);
    std::replace(name.begin(), name.end(), ' ', '_');
    if (!name.empty()) return name;
  }
  return std::unexpected(std::string("needs a relation, e.g. \"works_at\""));
}

std::vector<std::string> new_aliases(const WikiPage& page, const std::vector<std::string>& proposed) {
  std::set<std::string> known;
  for (const auto& a : page.aliases) known.insert(entity::normalize(a));
  known.insert(entity::normalize(page.title));
  std::vector<std::string> out;
  for (const auto& name : proposed) {
    const std::string_view trimmed = orvex_text::trim(name);
    if (trimmed.empty()) continue;
    std::string normalized = entity::normalize(trimmed);
    if (normalized.empty() || known.contains(normalized)) continue;
    known.insert(std::move(normalized));
    out.emplace_back(trimmed);
  }
  return out;
}

}  // namespace memory_domain::wiki::entity_ops

namespace memory_domain::wiki {

namespace {

// Removes repeats, keeping the first of equal items.
template <class T>
void keep_first_of_each(std::vector<T>& items) {
  std::vector<T> kept;
  kept.reserve(items.size());
  for (auto& item : items) {
    if (std::find(kept.begin(), kept.end(), item) == kept.end()) kept.push_back(std::move(item));
  }
  items = std::move(kept);
}

}  // namespace

std::string Wiki::redirect(std::string_view slug) const {
  std::string current(slug);
  for (int step = 0; step < 16; ++step) {
    const entity_ops::MergedEntity* record = merged.find(current);
    if (record == nullptr || pages.contains(current)) break;
    current = record->into;
  }
  return current;
}

std::vector<std::string> Wiki::repoint(std::string_view from, std::string_view to) {
  std::vector<std::string> changed;
  for (auto& [key, p] : pages) {
    bool replaced = false;
    for (auto& link : p.links) {
      if (link == from) link = to, replaced = true;
    }
    for (auto& r : p.relations) {
      if (r.target == from) r.target = to, replaced = true;
    }
    if (!replaced) continue;
    std::erase(p.links, p.slug);
    std::erase_if(p.relations, [&](const models::Relation& r) { return r.target == p.slug; });
    keep_first_of_each(p.links);
    keep_first_of_each(p.relations);
    changed.push_back(p.slug);
  }
  for (auto& [key, record] : merged) {
    if (record.into == from) record.into = to;
  }
  return changed;
}

namespace {

// The part pages a rename of `old` carries along: those with a part_of below "old/", in page order.
std::vector<std::string> carried_parts(const Wiki& w, const std::string& old) {
  const std::string below = old + "/";
  std::vector<std::string> carried;
  for (const auto& [key, p] : w.pages) {
    if (p.part_of && p.slug.starts_with(below)) carried.push_back(p.slug);
  }
  return carried;
}

}  // namespace

std::optional<std::string> Wiki::rename_blocker(std::string_view old_slug, std::string_view new_slug) const {
  const std::string old(old_slug);
  if (!pages.contains(old)) return "page '" + old + "' does not exist";
  for (const auto& c : carried_parts(*this, old)) {
    const std::string to = std::string(new_slug) + "/" + c.substr(old.size() + 1);
    if (pages.contains(to)) return "page '" + to + "' already exists";
  }
  return std::nullopt;
}

std::expected<std::string, std::string> Wiki::rename_page(std::string_view old_slug, std::string_view new_slug) {
  const std::string old(old_slug);
  const std::string target(new_slug);
  const std::string below = old + "/";
  // A carried part never replaces a page that already holds its new slug: the rename is refused
  // before anything changes.
  if (auto blocked = rename_blocker(old, target)) return std::unexpected(std::move(*blocked));
  const std::vector<std::string> carried = carried_parts(*this, old);
  WikiPage* found = pages.find(old);
  WikiPage moved = std::move(*found);
  pages.erase(old);
  moved.slug = target;
  pages.insert_or_assign(target, std::move(moved));
  repoint(old, target);
  for (const auto& c : carried) {
    const std::string to = target + "/" + c.substr(below.size());
    WikiPage* part = pages.find(c);
    if (part == nullptr) continue;
    WikiPage p = std::move(*part);
    pages.erase(c);
    p.slug = to;
    if (p.part_of && p.part_of->starts_with(old)) p.part_of = target + p.part_of->substr(old.size());
    pages.insert_or_assign(to, std::move(p));
    repoint(c, to);
  }
  return target;
}

}  // namespace memory_domain::wiki
