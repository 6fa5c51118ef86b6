// A memory made by committing payloads through the real ledger (an in-memory node store, a manual
// clock), and the records an attempt carries, for the tests of the ledger's checks.
#pragma once

#include <string>

#include "libs/ai/memory-domain/dag_attempt.h"
#include "libs/ai/memory-domain/dag_ledger.h"
#include "libs/ai/memory-domain/tests/dag_fixture.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/fake_node_store.h"

namespace memory_domain::dag::testing {

using payload::Payload;
using payload::Phase;
using orvex_json::Value;

inline Value obj() { return Value(orvex_json::Object{}); }

// A memory with a conversation, committed through the real ledger.
struct Memory {
  shared::SharedState state;
  std::shared_ptr<orvex_testing::FakeNodeStore> store = std::make_shared<orvex_testing::FakeNodeStore>();
  orvex_clock::ManualClock clock{orvex_clock::WallTime(std::chrono::milliseconds(1714557600000))};
  std::shared_ptr<ledger::Ledger> ledger = ledger::Ledger::create(state, store, "desk", {}, clock);
  std::string conv;

  Memory() {
    EXPECT_TRUE(ledger->commit(Payload(payload::Genesis{"m", {}})));
    EXPECT_TRUE(ledger->commit(Payload(payload::ConversationStarted{"T", "live", {}, {}})));
    conv = state.read([](const auto& s) { return s.conversations.back().id; });
  }
  std::string commit(Payload p) {
    auto r = ledger->commit(std::move(p));
    return r ? std::string() : r.error().detail;
  }
  std::uint64_t revision(const std::string& a) {
    return state.read([&](const auto& s) { return s.attempts.find(a)->revision; });
  }
  Phase phase(const std::string& a) {
    return state.read([&](const auto& s) { return s.attempts.find(a)->captured.attempt.phase; });
  }
  std::string head() const { return ledger->heads().at(0).text; }
};

inline ar::CapturedAttempt capture(const std::string& a, const Memory& m, const payload::ChatRecord& user) {
  return capture_in(a, "mem", m.conv, m.head(), user);
}

}  // namespace memory_domain::dag::testing
