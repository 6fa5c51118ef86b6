#include "libs/ai/memory-domain/wiki_split.h"

#include <algorithm>
#include <limits>

#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-domain/wiki.h"
#include "libs/ai/memory-domain/wiki_entity.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace memory_domain::wiki {

namespace {

using entity::kebab;
using entity::normalize;

constexpr std::string_view kSensitiveWords[] = {"children", "family",  "finances", "health",       "kids",
                                                "legal",    "medical", "money",    "relationship", "school"};
static_assert(orvex_text::strictly_sorted(kSensitiveWords));

bool names_sensitive_matter(std::string_view name) {
  for (std::string_view word : orvex_text::words(normalize(name))) {
    if (orvex_text::find_sorted(kSensitiveWords, word) != nullptr) return true;
  }
  return false;
}

std::uint64_t bumped(std::uint64_t version) {
  return version == std::numeric_limits<std::uint64_t>::max() ? version : version + 1;
}

}  // namespace

std::size_t Wiki::part_depth(std::string_view slug) const {
  std::size_t depth = 0;
  const WikiPage* p = page(slug);
  while (p != nullptr && p->part_of && depth < 5) {
    ++depth;
    p = page(*p->part_of);
  }
  return depth;
}

std::uint64_t Wiki::page_chars(std::string_view slug) const {
  const auto rendered = render_page(slug, false);
  return rendered ? text::char_len(*rendered) : 0;
}

std::vector<std::string> Wiki::oversized() const {
  std::vector<std::pair<std::uint64_t, std::string>> sized;
  for (const auto& [key, p] : pages) {
    if (!p.kind && !p.part_of) continue;
    if (part_depth(p.slug) > 1) continue;
    const std::uint64_t size = page_chars(p.slug);
    if (size <= split::kSplitAbove) continue;
    if (const std::uint64_t* last = split_attempts.find(p.slug); last != nullptr) {
      // size × 100 ≥ last × 125, in 128 bits so that no size overflows
      if (static_cast<unsigned __int128>(size) * 100 < static_cast<unsigned __int128>(*last) * 125) continue;
    }
    sized.emplace_back(size, p.slug);
  }
  std::sort(sized.begin(), sized.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::vector<std::string> out;
  for (auto& [size, slug] : sized) out.push_back(std::move(slug));
  return out;
}

std::optional<std::vector<split::PartPlan>> Wiki::section_plan(std::string_view slug) const {
  const WikiPage* p = page(slug);
  if (p == nullptr) return std::nullopt;
  struct Group {
    std::string key, name;
    std::vector<std::string> ids;
    std::size_t active = 0;
  };
  std::vector<Group> groups;
  std::size_t active_total = 0;
  for (const auto& c : p->claims) {
    const bool active = c.status == models::ClaimStatus::Active;
    active_total += active ? 1 : 0;
    if (!c.section) continue;
    const std::string_view section = orvex_text::trim(*c.section);
    if (section.empty()) continue;
    const std::string key = normalize(section);
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) { return x.key == key; });
    if (g == groups.end()) {
      groups.push_back({key, std::string(section), {}, 0});
      g = groups.end() - 1;
    }
    g->ids.push_back(c.id);
    g->active += active ? 1 : 0;
  }
  std::erase_if(groups, [](const Group& g) { return g.active <= 2; });
  if (groups.empty()) return std::nullopt;
  std::size_t covered = 0;
  for (const auto& g : groups) covered += g.active;
  if (covered * 3 < active_total) return std::nullopt;
  std::vector<split::PartPlan> plans;
  for (auto& g : groups) plans.push_back({std::move(g.name), std::nullopt, std::move(g.ids), false});
  return plans;
}

std::expected<std::vector<std::string>, std::string> Wiki::split_page(std::string_view slug_view,
                                                                      const std::vector<split::PartPlan>& plans,
                                                                      std::uint64_t turn) {
  const std::string slug(slug_view);
  WikiPage* parent = pages.find(slug);
  if (parent == nullptr) return std::unexpected("page '" + slug + "' does not exist");
  if (part_depth(slug) > 1) return std::unexpected("'" + slug + "' is already 2 levels deep");
  std::vector<const split::PartPlan*> kept;
  for (const auto& plan : plans) {
    if (!plan.claim_ids.empty() && !kebab(plan.name).empty()) kept.push_back(&plan);
  }
  if (kept.empty()) return std::unexpected(std::string("a split needs at least one named part with claims"));
  for (const auto* plan : kept) {
    for (const auto& id : plan->claim_ids) {
      if (parent->claim(id) == nullptr) return std::unexpected("claim '" + id + "' not on page '" + slug + "'");
    }
  }

  const std::string parent_title = parent->title;
  const bool parent_sensitive = parent->sensitive;
  std::vector<std::string> result;
  for (const auto* plan : kept) {
    std::string part_slug = slug + "/" + kebab(plan->name);
    if (!ops::is_valid_slug(part_slug))
      return std::unexpected("no valid path for part '" + plan->name + "' of '" + slug + "'");
    const WikiPage* existing = page(part_slug);
    if (existing != nullptr && existing->part_of != slug) {
      std::string free;
      for (int n = 2; n <= 99 && free.empty(); ++n) {
        std::string candidate = part_slug + "-" + std::to_string(n);
        if (!pages.contains(candidate)) free = std::move(candidate);
      }
      if (free.empty()) return std::unexpected(std::string("no free path"));
      part_slug = std::move(free);
    }

    parent = pages.find(slug);
    std::vector<models::WikiClaim> moved = ops::take_claims(parent->claims, [&](const models::WikiClaim& c) {
      return std::find(plan->claim_ids.begin(), plan->claim_ids.end(), c.id) != plan->claim_ids.end();
    });
    for (auto& c : moved) c.section.reset();

    if (!pages.contains(part_slug)) {
      std::string fallback;
      for (const auto& c : moved) {
        if (c.status == models::ClaimStatus::Active) {
          fallback = c.text;
          break;
        }
      }
      const std::string name(orvex_text::trim(plan->name));
      WikiPage part = WikiPage::create(part_slug, name, "", turn);
      part.summary = plan->summary && !orvex_text::trim(*plan->summary).empty()
                         ? *plan->summary
                         : name + " of " + parent_title + ": " + text::clip(fallback, 140);
      part.part_of = slug;
      part.sensitive = parent_sensitive || plan->sensitive || names_sensitive_matter(plan->name);
      pages.insert_or_assign(part_slug, std::move(part));
    }
    WikiPage* part = pages.find(part_slug);
    for (auto& c : moved) part->claims.push_back(std::move(c));
    part->updated_turn = turn;
    part->version = bumped(part->version);
    result.push_back(part_slug);
  }

  parent = pages.find(slug);
  parent->updated_turn = turn;
  parent->version = bumped(parent->version);
  if (const std::uint64_t size = page_chars(slug); size <= split::kSplitAbove) {
    split_attempts.erase(slug);
  } else {
    split_attempts.insert_or_assign(slug, size);
  }
  std::vector<std::string> refreshed = result;
  refreshed.push_back(slug);
  refresh_folder_summaries(refreshed);
  return result;
}

void Wiki::note_split_attempt(std::string_view slug) {
  split_attempts.insert_or_assign(std::string(slug), page_chars(slug));
}

std::optional<std::string> Wiki::part_for_section(std::string_view slug, std::string_view section) const {
  const std::string wanted = normalize(section);
  if (wanted.empty()) return std::nullopt;
  const std::string wanted_path = kebab(section);
  for (const WikiPage* part : parts(slug)) {
    const std::size_t slash = part->slug.rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(part->slug) : std::string_view(part->slug).substr(slash + 1);
    if (normalize(part->title) == wanted || last == wanted_path) return part->slug;
  }
  return std::nullopt;
}

}  // namespace memory_domain::wiki
