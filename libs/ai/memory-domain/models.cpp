#include "libs/ai/memory-domain/models.h"

#include <limits>

#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace memory_domain::models {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

std::string conv_id() { return ids::new_id("conv"); }
std::string msg_id() { return ids::new_id("msg"); }
std::string obs_id() { return ids::new_id("obs"); }
std::string ref_id() { return ids::new_id("ref"); }
std::string claim_id() { return ids::new_id("clm"); }

Conversation Conversation::create(std::string title, std::string source) {
  Conversation c;
  c.id = conv_id();
  c.title = std::move(title);
  c.source = std::move(source);
  c.created_at = ids::now();
  return c;
}

Message Message::create(std::optional<std::string> conversation_id, Speaker role, std::string content,
                        std::uint64_t turn) {
  Message m;
  m.id = msg_id();
  m.conversation_id = std::move(conversation_id);
  m.role = role;
  m.content = std::move(content);
  m.turn = turn;
  m.created_at = ids::now();
  return m;
}

void Message::charge(std::string_view stage, std::uint64_t input_tokens, std::uint64_t output_tokens,
                     std::uint64_t calls) {
  if (!usage) usage.emplace();
  TokenUsage* entry = usage->find(stage);
  if (entry == nullptr) entry = &usage->insert_or_assign(std::string(stage), TokenUsage{});
  entry->input_tokens = saturating_add(entry->input_tokens, input_tokens);
  entry->output_tokens = saturating_add(entry->output_tokens, output_tokens);
  entry->calls = saturating_add(entry->calls, calls);
}

std::optional<EntityKind> EntityKind::parse(std::string_view text) {
  // Lower-cased first (which also replaces invalid UTF-8), then trimmed: the same as the other way
  // round, since no character lower-cases into or out of white space.
  const std::string lowered = orvex_text::lower(text);
  if (auto kind = orvex_json::from_word<EntityKindValue>(orvex_text::trim(lowered))) return EntityKind(*kind);
  return std::nullopt;
}

WikiClaim WikiClaim::create(std::string text, std::vector<std::string> source_reflection_ids, std::uint64_t turn) {
  WikiClaim c;
  c.id = claim_id();
  c.text = std::move(text);
  c.source_reflection_ids = std::move(source_reflection_ids);
  c.created_turn = turn;
  c.updated_turn = turn;
  return c;
}

WikiPage WikiPage::create(std::string slug, std::string title, std::string summary, std::uint64_t turn) {
  WikiPage p;
  p.slug = std::move(slug);
  p.title = std::move(title);
  p.summary = std::move(summary);
  p.created_turn = turn;
  p.updated_turn = turn;
  return p;
}

const WikiClaim* WikiPage::claim(std::string_view wanted) const noexcept {
  for (const auto& c : claims) {
    if (c.id == wanted) return &c;
  }
  return nullptr;
}

WikiClaim* WikiPage::claim(std::string_view wanted) noexcept {
  return const_cast<WikiClaim*>(static_cast<const WikiPage*>(this)->claim(wanted));
}

}  // namespace memory_domain::models
