// Fits a reply context to a token budget: old observed messages first, then section items in a
// fixed order of importance, then any other old message. Tokens are estimates (characters / 4,
// rounded up; a section 8 more for its heading); the instruction text and the last `keep`
// messages are never cut, so the result may still exceed the budget.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-pipeline/context_section.h"

namespace memory_pipeline::budget {

struct Fitted {
  std::vector<std::string> dropped;  // keys shortened or removed, each once, first touch first
  std::uint64_t budget = 0;
  std::uint64_t tokens = 0;  // the estimate after fitting
  std::uint64_t dropped_observed = 0;
  std::uint64_t dropped_unobserved = 0;
  friend bool operator==(const Fitted&, const Fitted&) = default;
};

// The characters divided by 4, rounded up.
std::uint64_t estimate(std::string_view text);
// A section's cost: its text's estimate plus 8.
std::uint64_t section_cost(const context::ContextSection& section);

// Shrinks the sections and messages in place; budget 0 means none.
Fitted fit(std::vector<context::ContextSection>& sections, std::vector<memory_domain::models::Message>& messages,
           std::uint64_t instruction_tokens, std::uint64_t budget, std::uint64_t keep);

}  // namespace memory_pipeline::budget
