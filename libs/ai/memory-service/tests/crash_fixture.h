// What the crash helper and the tests that kill it share: a cached state an older build left,
// the account binding a reply's attempt records in a memory, and the stage request they make.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "libs/ai/memory-domain/tests/dag_ledger_fixture.h"
#include "libs/ai/memory-llm/memory_llm.h"
#include "libs/ai/memory-service/memory.h"

namespace memory_service::crash {

// One conversation, no ledger history behind it.
inline memory_domain::state::MemoryState older_state() {
  memory_domain::state::MemoryState s;
  s.turn = 3;
  auto c = memory_domain::models::Conversation::create("Old talk", "live");
  c.id = "conv_old";
  s.conversations.push_back(c);
  s.node_of.insert_or_assign("conv_old", memory_domain::dag::node::NodeId("n_somewhere"));
  return s;
}

// Commits a conversation and a reply's attempt, which records the memory's account binding; the
// memory's scope, or the failure's text.
inline std::expected<memory_llm::MemoryScope, std::string> bind(const memory::Memory& m) {
  namespace dt = memory_domain::dag::testing;
  if (auto made = m.commit(memory_domain::dag::payload::ConversationStarted{"Talk", "live", {}, {}}); !made)
    return std::unexpected(made.error().to_string());
  const std::string conv = m.state().read([](const auto& s) { return s.conversations.back().id; });
  const auto user = dt::user_message("u1", conv);
  const std::string head = m.ledger()->heads().at(0).text;
  if (auto made = m.commit(dt::start(dt::capture_in("a1", m.id(), conv, head, user), user)); !made)
    return std::unexpected(made.error().to_string());
  return memory_llm::MemoryScope{m.id(), m.state().read([](const auto& s) { return s.memory_binding; })};
}

inline memory_llm::LlmRequest stage_request(const memory_domain::config::MemoryConfig& config, std::string text) {
  auto r = memory_llm::LlmRequest::make("observer", "system text", {{memory_llm::Role::User, std::move(text), {}, {}, {}}},
                                        config.observer.model, config.observer.effort);
  r.schema_name = "observations";
  r.json_schema = orvex_json::Value(orvex_json::Object{});
  return r;
}

}  // namespace memory_service::crash
