#include "libs/ai/memory-domain/wiki.h"

#include <algorithm>

namespace memory_domain::wiki {

std::vector<const WikiPage*> Wiki::parts(std::string_view slug) const {
  std::vector<const WikiPage*> out;
  for (const auto& [key, p] : pages) {
    if (p.part_of && *p.part_of == slug) out.push_back(&p);
  }
  std::sort(out.begin(), out.end(), [](const WikiPage* a, const WikiPage* b) { return a->slug < b->slug; });
  return out;
}

std::unordered_map<std::string_view, std::size_t> Wiki::part_counts() const {
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const auto& [slug, p] : pages)
    if (p.part_of) ++counts[*p.part_of];
  return counts;
}

}  // namespace memory_domain::wiki

namespace memory_domain::wiki::ops {

bool is_valid_slug(std::string_view slug) {
  std::size_t segments = 1;
  bool word_empty = true;  // the current word has no character yet
  for (char c : slug) {
    if (c == '/' || c == '-') {
      if (word_empty) return false;
      if (c == '/' && ++segments > 4) return false;
      word_empty = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      word_empty = false;
    } else {
      return false;
    }
  }
  return !word_empty;
}

std::expected<WikiPage*, std::string> page_mut(Wiki& wiki, std::string_view slug) {
  WikiPage* p = wiki.pages.find(slug);
  if (p == nullptr) return std::unexpected("page '" + std::string(slug) + "' does not exist");
  return p;
}

std::expected<std::size_t, std::string> active_claim_index(const WikiPage& page, const models::WikiOp& op) {
  const std::string_view id = op.claim_id ? std::string_view(*op.claim_id) : std::string_view();
  const std::string shown = op.claim_id ? *op.claim_id : "None";
  for (std::size_t i = 0; i < page.claims.size(); ++i) {
    const auto& c = page.claims[i];
    if (c.id != id) continue;
    switch (c.status) {
      case models::ClaimStatus::Active: return i;
      case models::ClaimStatus::Superseded: return std::unexpected("claim '" + shown + "' is superseded");
      case models::ClaimStatus::Deleted: return std::unexpected("claim '" + shown + "' is deleted");
    }
  }
  return std::unexpected("claim '" + shown + "' not on page '" + op.page_slug + "'");
}

std::expected<std::string, std::string> required(const std::optional<std::string>& text, std::string_view message) {
  if (text && !text->empty()) return *text;
  return std::unexpected(std::string(message));
}

}  // namespace memory_domain::wiki::ops
