#include "libs/ai/memory-pipeline/budget.h"

#include <algorithm>
#include <array>
#include <limits>

#include "libs/ai/memory-domain/text.h"
#include "libs/platform/text/white_space.h"

namespace memory_pipeline::budget {

namespace {

using memory_domain::models::Message;
using memory_domain::models::Speaker;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }

enum class End : std::uint8_t { Start, Finish };

struct Cut {
  std::string_view key;
  End end;
  std::string_view separator;
};

// The order in which sections give way.
constexpr std::array<Cut, 10> kOrder{{
    {"other_conversations", End::Start, "\n"},
    {"recalled_turns", End::Finish, "\n\n"},
    {"wiki_index", End::Finish, "\n"},
    {"reflections", End::Start, "\n"},
    {"observations", End::Start, "\n"},
    {"wiki_folders", End::Finish, "\n"},
    {"wiki_pages", End::Finish, "\n\n"},
    {"this_conversation", End::Start, "\n"},
    {"viewer_notes", End::Start, "\n"},
    {"pinned_pages", End::Finish, "\n\n"},
}};

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      pieces.emplace_back(text.substr(from));
      return pieces;
    }
    pieces.emplace_back(text.substr(from, at - from));
    from = at + separator.size();
  }
}

// The costs of a context's parts: each section's recomputed from its characters whenever its text
// changes, so that the total before each removal is the sum of what is there now.
class Costs {
 public:
  Costs(const std::vector<context::ContextSection>& sections, const std::vector<Message>& messages,
        std::uint64_t instruction)
      : instruction_(instruction) {
    for (const auto& s : sections) sections_.push_back(section_cost(s));
    for (const auto& m : messages) messages_.push_back(estimate(m.content));
  }
  // With the first `skip` messages left out.
  std::uint64_t total(std::size_t skip = 0) const {
    std::uint64_t sum = instruction_;
    for (const std::uint64_t c : sections_) sum = add(sum, c);
    for (std::size_t i = skip; i < messages_.size(); ++i) sum = add(sum, messages_[i]);
    return sum;
  }
  void changed(std::size_t section, const context::ContextSection& now) { sections_[section] = section_cost(now); }
  void section_removed(std::size_t section) { sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(section)); }
  void messages_removed(std::size_t n) { messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(n)); }

 private:
  std::uint64_t instruction_;
  std::vector<std::uint64_t> sections_;
  std::vector<std::uint64_t> messages_;
};

void note(std::vector<std::string>& dropped, std::string_view key) {
  if (std::find(dropped.begin(), dropped.end(), key) == dropped.end()) dropped.emplace_back(key);
}

}  // namespace

std::uint64_t estimate(std::string_view text) {
  const std::uint64_t chars = memory_domain::text::char_len(text);
  return chars / 4 + (chars % 4 != 0 ? 1 : 0);
}

std::uint64_t section_cost(const context::ContextSection& section) { return add(estimate(section.text), 8); }

Fitted fit(std::vector<context::ContextSection>& sections, std::vector<Message>& messages,
           std::uint64_t instruction_tokens, std::uint64_t budget, std::uint64_t keep) {
  Fitted fitted;
  fitted.budget = budget;
  Costs costs(sections, messages, instruction_tokens);
  if (budget == 0) {
    fitted.tokens = costs.total();
    return fitted;
  }
  const auto over = [&](std::size_t skip) { return costs.total(skip) > budget; };
  const std::size_t removable = messages.size() > keep ? messages.size() - static_cast<std::size_t>(keep) : 0;

  // Old observed messages, then alignment to a user message or an unobserved one.
  std::size_t marked = 0;
  while (marked < removable && messages[marked].observed && over(marked)) ++marked;
  while (marked < removable && messages[marked].observed && messages[marked].role != Speaker::User) ++marked;
  messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(marked));
  costs.messages_removed(marked);
  fitted.dropped_observed = marked;

  // Sections, least important first.
  for (const Cut& cut : kOrder) {
    if (sections.empty() || !over(0)) break;
    for (;;) {
      auto it = std::find_if(sections.begin(), sections.end(), [&](const auto& s) { return s.key == cut.key; });
      if (it == sections.end()) break;
      note(fitted.dropped, cut.key);
      auto pieces = split(it->text, cut.separator);
      const auto at = static_cast<std::size_t>(it - sections.begin());
      if (pieces.size() < 2) {
        sections.erase(it);
        costs.section_removed(at);
      } else {
        const bool with_ids = pieces.size() == it->ids.size();
        if (cut.end == End::Start) {
          pieces.erase(pieces.begin());
          if (with_ids) it->ids.erase(it->ids.begin());
        } else {
          pieces.pop_back();
          if (with_ids) it->ids.pop_back();
        }
        it->text = orvex_text::join(pieces, cut.separator);
        costs.changed(at, *it);
      }
      if (sections.empty() || !over(0)) break;
    }
  }

  // Any remaining old message.
  while (messages.size() > keep && over(0)) {
    (messages.front().observed ? fitted.dropped_observed : fitted.dropped_unobserved) += 1;
    messages.erase(messages.begin());
    costs.messages_removed(1);
  }
  fitted.tokens = costs.total();
  return fitted;
}

}  // namespace memory_pipeline::budget
