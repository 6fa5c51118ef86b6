// What a model needs to answer a message with a memory in mind: the instruction text carrying the
// memory's layers as labelled sections, the recent messages of the conversation, what was
// retrieved and what the token budget cut, scoped to the reply's audience. The pieces the build is
// made of (the recent window, the entity retrieval, the short-term memory) are offered alone too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/audience.h"
#include "libs/ai/memory-domain/config.h"
#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-domain/state.h"
#include "libs/ai/memory-pipeline/budget.h"
#include "libs/ai/memory-pipeline/context_section.h"
#include "libs/ai/memory-retrieval/base.h"
#include "libs/ai/memory-retrieval/navigation.h"
#include "libs/ai/memory-retrieval/short_term.h"

namespace memory_pipeline::context {

// The label a section's key is shown under; empty for an unknown key.
std::string_view label_of(std::string_view key);

struct ResponderContext {
  std::optional<std::uint64_t> short_term_turns;  // present when "this_conversation" was built
  std::string system;
  std::vector<ContextSection> sections;
  memory_retrieval::base::RetrievalResult retrieval;
  std::vector<memory_domain::models::Message> messages;  // oldest first
  std::string strategy;                                  // "upfront" or "progressive"
  std::vector<std::string> pinned;
  std::vector<memory_retrieval::navigation::NavStep> trail;
  budget::Fitted fitted;
  std::uint64_t earlier_messages = 0;
  // Set to 0 and 1; kept for a later wiki navigation, read by nothing yet.
  std::uint64_t navigation_steps = 0;
  std::uint64_t navigation_rounds = 1;
  std::optional<memory_retrieval::navigation::StopReason> stop_reason;
};

class ContextBuilder {
 public:
  explicit ContextBuilder(std::shared_ptr<const memory_retrieval::base::Retriever> retriever)
      : retriever_(std::move(retriever)) {}

  // The caller holds the state's read lock across the build. Never fails.
  ResponderContext build_scoped(const memory_domain::state::MemoryState& state, std::string_view query,
                                const memory_domain::config::MemoryConfig& config,
                                const std::optional<std::string>& conversation,
                                const memory_domain::audience::Scope& scope) const;

  const memory_retrieval::base::Retriever& retriever() const noexcept { return *retriever_; }

 private:
  std::shared_ptr<const memory_retrieval::base::Retriever> retriever_;
};

// The conversation's last `keep` messages, grown back by up to `tokens` estimated tokens to a
// user's message, and always from its oldest unobserved message on; copies, oldest first.
std::vector<memory_domain::models::Message> recent_window(const memory_domain::state::MemoryState& state,
                                                          std::uint64_t keep, std::uint64_t tokens,
                                                          const std::optional<std::string>& conversation);

// Pages of the entities the query mentions (at most 8, any page), then up to k of the retriever's
// pages that are neither mentioned nor sensitive.
memory_retrieval::base::RetrievalResult entity_retrieval(const memory_retrieval::base::Retriever& retriever,
                                                         const memory_domain::state::MemoryState& state,
                                                         std::string_view query, std::size_t k);

// The live conversation a short-term memory is made for when it is enabled; none otherwise.
const memory_domain::models::Conversation* short_term_conversation(const memory_domain::state::MemoryState& state,
                                                                  const memory_domain::config::MemoryConfig& config,
                                                                  const std::optional<std::string>& conversation);
// The short-term memory of that conversation; none without one.
std::optional<memory_retrieval::short_term::ShortTermMemory> short_term_memory(
    const memory_domain::state::MemoryState& state, const memory_domain::config::MemoryConfig& config,
    const std::optional<std::string>& conversation);

}  // namespace memory_pipeline::context

namespace memory_pipeline::context_scope {

// Narrows the sections and the retrieval to the scope's audience: private layers removed, pages
// of people and sensitive pages left out, the viewers' approved notes added last.
void apply(const memory_domain::state::MemoryState& state, const memory_domain::audience::Scope& scope,
           std::vector<context::ContextSection>& sections, memory_retrieval::base::RetrievalResult& retrieval);

}  // namespace memory_pipeline::context_scope
