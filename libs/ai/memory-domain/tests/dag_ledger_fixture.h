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
namespace sr = orvexcode_message::session_record;
namespace ar = orvexcode_message::attempt_record;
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

inline payload::ChatRecord user_message(const std::string& id, const std::string& conv) {
  sr::UserMessage u;
  u.id = id;
  u.session_id = conv;
  u.turn_id = "in-" + id;
  u.time.created = 1714557600000;
  sr::TextPart t;
  t.id = id + "-p";
  t.session_id = conv;
  t.message_id = id;
  t.text = "question";
  return {u, {t}};
}

// An attempt of the memory on the conversation, made on the ledger's head.
inline ar::CapturedAttempt capture_in(const std::string& a, const std::string& memory_id, const std::string& conv,
                                      const std::string& head, const payload::ChatRecord& user) {
  ar::CapturedAttempt c;
  c.attempt.id = a;
  c.attempt.model = "gpt-6.1-sol";
  c.attempt.binding = {"orvex", "acct"};
  c.attempt.tools.web_search = true;
  c.scope.memory_id = memory_id;
  c.scope.conversation_id = conv;
  c.scope.request_id = "req-" + a;
  c.scope.user_message_id = std::string(std::get<sr::UserMessage>(user.message).id);
  c.scope.assistant_message_id = "as-" + a;
  c.scope.input.input_id = *std::get<sr::UserMessage>(user.message).turn_id;
  c.scope.input.turn_id = "t-" + a;
  c.scope.input_fingerprint = *attempt::input_fingerprint(user);
  c.scope.heads = {head};
  c.scope.authority.provider = "orvex";
  c.scope.authority.model = "gpt-6.1-sol";
  c.scope.authority.route = "direct";
  c.scope.authority.credential_source = "keyring";
  c.scope.authority.credential_identity = "acct";
  return c;
}

inline ar::CapturedAttempt capture(const std::string& a, const Memory& m, const payload::ChatRecord& user) {
  return capture_in(a, "mem", m.conv, m.head(), user);
}

inline Payload start(const ar::CapturedAttempt& c, const payload::ChatRecord& user) {
  return Payload(payload::AttemptStarted{Box<ar::CapturedAttempt>(c), Box<payload::ChatRecord>(user)});
}

}  // namespace memory_domain::dag::testing
