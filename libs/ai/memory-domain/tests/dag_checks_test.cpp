#include <gtest/gtest.h>

#include <cmath>

#include "libs/ai/memory-domain/dag_canonical_message.h"
#include "libs/ai/memory-domain/dag_stage_work.h"
#include "libs/ai/memory-domain/tests/dag_ledger_fixture.h"
#include "libs/ai/memory-domain/tests/dag_oracles.h"

namespace memory_domain::dag {
namespace {

using namespace memory_domain::dag::testing;

payload::ChatRecord user_with(const std::string& id, const std::string& conv, std::vector<sr::MessagePart> parts) {
  auto r = user_message(id, conv);
  r.parts = std::move(parts);
  return r;
}
sr::TextPart text(const std::string& id, const std::string& msg, const std::string& conv) {
  sr::TextPart t;
  t.id = id;
  t.message_id = msg;
  t.session_id = conv;
  t.text = "x";
  return t;
}
sr::FilePart file(const std::string& id, const std::string& msg, const std::string& conv, std::optional<std::string> url) {
  sr::FilePart f;
  f.id = id;
  f.message_id = msg;
  f.session_id = conv;
  f.path = "a.png";
  f.mime = "image/png";
  f.url = std::move(url);
  return f;
}
payload::ChatRecord answer(const std::string& id, const std::string& conv, const std::string& parent, double cost) {
  sr::AssistantMessage a;
  a.id = id;
  a.session_id = conv;
  a.parent_id = parent;
  a.time.created = 1714557601000;
  a.cost = cost;
  return {a, {}};
}
Payload canonical(const payload::ChatRecord& r, bool new_turn) { return Payload(attempt::canonical(r, new_turn)); }

TEST(CanonicalMessageChecks, RecordsThatMayEnter) {
  Memory m;
  const auto& c = m.conv;
  ASSERT_EQ(m.commit(canonical(user_with("m1", c, {text("m1p", "m1", c)}), true)), "");
  ASSERT_EQ(m.commit(canonical(answer("a1", c, "m1", -0.0), false)), "");
  auto late = user_message("m2", c);
  std::get<sr::UserMessage>(late.message).time.created = 9'000'000'000'000'000'000;
  sr::ToolPart done;
  done.id = "t";
  done.session_id = c;
  done.message_id = "m2";
  done.call_id = "k";
  done.tool = "read";
  done.state = sr::tool_state::Completed{obj(), "o", "t", Value(), {1, 2, {}}, std::vector{file("m2p", "m2", c, {})}};
  struct Case {
    const char* name;
    Payload p;
    std::string error;
  } cases[] = {
      {"data URL after blanks, any case", canonical(user_with("m2", c, {file("f", "m2", c, "  DaTa:image/png;base64,AA")}), true),
       "Inline attachment bytes must be retained outside the DAG"},
      {"another URL", canonical(user_with("m3", c, {file("f3", "m3", c, "https://x/a.png")}), true), ""},
      {"no URL", canonical(user_with("m4", c, {file("f4", "m4", c, {})}), true), ""},
      {"an attachment of another message", canonical(user_with("m2", c, {file("f", "m9", c, {})}), true),
       "Part belongs to a different message or conversation"},
      {"cost NaN", canonical(answer("a2", c, "m1", std::nan("")), false), "Canonical message cost must be finite and nonnegative"},
      {"cost -1", canonical(answer("a2", c, "m1", -1), false), "Canonical message cost must be finite and nonnegative"},
      {"a part with the message's id", canonical(user_with("m2", c, {text("m2", "m2", c)}), true),
       "Canonical part identities must be nonempty and unique"},
      {"an attachment with another part's id", canonical(user_with("m2", c, {done, text("m2p", "m2", c)}), true),
       "Canonical part identities must be nonempty and unique"},
      {"an answer starting a turn", canonical(answer("a2", c, "m1", 0), true), "Only a user message may start a turn"},
      {"an answer to an answer", canonical(answer("a2", c, "a1", 0), false),
       "Assistant parent must be a user message in this conversation"},
      {"a known id", canonical(user_with("m1", c, {}), true), "Canonical message identity already exists"},
      {"a known part id", canonical(user_with("m2", c, {text("m1p", "m2", c)}), true), "Canonical part identity already exists"},
      {"another conversation", canonical(user_with("m2", "conv_other", {}), true),
       "Canonical message has an invalid identity or conversation"},
      {"a time past the calendar", canonical(late, true), "Canonical message timestamp is out of range"},
  };
  for (auto& cs : cases) EXPECT_EQ(m.commit(cs.p), cs.error) << cs.name;
}

TEST(CanonicalMessageChecks, BasesRestateRecordsExactly) {
  Memory m;
  const auto& c = m.conv;
  ASSERT_EQ(m.commit(canonical(user_with("m1", c, {text("m1p", "m1", c)}), true)), "");
  // A second message with as many parts, whose ids are as long as the first's: each message's
  // part ids must stay apart from the other's while the base is checked.
  ASSERT_EQ(m.commit(canonical(user_with("m2", c, {text("m2p", "m2", c)}), true)), "");
  const auto now = m.state.snapshot();
  struct Case {
    const char* name;
    std::function<void(state::MemoryState&)> edit;
    std::string error;
  } cases[] = {
      {"as it is", [](auto&) {}, ""},
      {"content edited", [](auto& s) { s.messages[0].content = "edited"; }, "Base projection does not match its canonical record"},
      {"a millisecond off", [](auto& s) { s.messages[0].created_at.nanos += 1'000'000; },
       "Base projection does not match its canonical record"},
      {"a message id of a conversation", [](auto& s) { s.messages[0].id = s.conversations[0].id; }, "Base repeats a message identity"},
      {"a part id of another message",
       [](auto& s) {
         auto& parts = (*s.messages[1].canonical)->parts;
         std::get<sr::TextPart>(parts[0]).id = "m1p";
       },
       "Base repeats a part identity"},
  };
  for (auto& cs : cases) {
    auto b = now;
    cs.edit(b);
    auto check = canonical_message::validate_payload(now, Payload(payload::Base{Box<state::MemoryState>(b)}));
    EXPECT_EQ(check ? std::string() : check.error(), cs.error) << cs.name;
  }
}

TEST(StageWorkChecks, CapturesAndChanges) {
  Memory m;
  EXPECT_EQ(m.commit(Payload(payload::StageWorkCaptured{Box<stage_work::CapturedStageWork>([&] {
              auto w = *stage_work::create("mem", {"orvex", "acct"}, {}, m.ledger->heads(), Value());
              return w;
            }())})),
            "Stage work needs a request object") << "checked before the memory's binding";
  // The memory is bound by its first attempt.
  const auto user = user_message("u1", m.conv);
  ASSERT_EQ(m.commit(start(capture("a1", m, user), user)), "");
  const auto request = [](std::string stage, std::string model, std::string effort, std::string extra = "") {
    return *orvex_json::read(R"({"stage":")" + stage + R"(","system":"s","messages":[{"role":"user"}],"json_schema":{},"tools":[],"model":")" +
                             model + R"(","effort":")" + effort + "\"" + extra + "}");
  };
  const auto capture_of = [&](Value r) {
    auto w = *stage_work::create("mem", {"orvex", "acct"}, {}, m.ledger->heads(), std::move(r));
    return Payload(payload::StageWorkCaptured{Box<stage_work::CapturedStageWork>(w)});
  };
  struct Case {
    const char* name;
    Value request;
    std::string error;
  } cases[] = {
      {"the responder", request("responder", "gpt-6.1-sol", "low"), "Only memory processing stages use stage work"},
      {"splitter on the observer's effort", request("splitter", "gpt-6.1-sol", "low"),
       "Stage request does not match its captured configuration"},
      {"an extra key", request("observer", "gpt-6.1-sol", "low", R"(,"temperature":1)"),
       "Stage request contains fields outside its owned format"},
      {"splitter on the promoter's model", request("splitter", "gpt-6.1-sol", "medium"), ""},
  };
  for (auto& cs : cases) EXPECT_EQ(m.commit(capture_of(cs.request)), cs.error) << cs.name;
  const std::string id = m.state.read([](const auto& s) { return s.stage_work.begin()->first; });
  // The same request again, at other heads: the same id, already taken.
  EXPECT_EQ(m.commit(capture_of(request("splitter", "gpt-6.1-sol", "medium"))),
            "Stage work does not match the saved memory authority or identity");
  const auto change = [&](std::uint64_t rev, Phase p, std::optional<Value> result, std::optional<std::string> error) {
    return Payload(payload::StageWorkChanged{id, rev, p, std::move(result), std::move(error)});
  };
  const Value result = *orvex_json::read(R"({"text":"t","usage":{},"model":"gpt-6.1-sol"})");
  struct Change {
    const char* name;
    Payload p;
    std::string error;
  } changes[] = {
      {"queued to completed", change(0, Phase::Completed, result, {}), "Stage work revision or phase transition is invalid"},
      {"a stale revision", change(1, Phase::Running, {}, {}), "Stage work revision or phase transition is invalid"},
      {"stopped with an error", change(0, Phase::Stopped, {}, "e"), "Stage work terminal evidence is inconsistent"},
      {"running", change(0, Phase::Running, {}, {}), ""},
      {"completed without a result", change(1, Phase::Completed, {}, {}), "Stage work terminal evidence is inconsistent"},
      {"failed without an error", change(1, Phase::Failed, {}, {}), "Stage work terminal evidence is inconsistent"},
      {"an error of 16385 bytes", change(1, Phase::Failed, {}, std::string(16385, 'e')),
       "Stage work terminal evidence is inconsistent"},
      {"another model", change(1, Phase::Completed, *orvex_json::read(R"({"text":"t","usage":{},"model":"x"})"), {}),
       "Stage result does not match its request"},
      {"interrupted, 16384 bytes", change(1, Phase::Interrupted, {}, std::string(16384, 'e')), ""},
  };
  for (auto& cs : changes) EXPECT_EQ(m.commit(cs.p), cs.error) << cs.name;
  // Interrupted work blocks new captures and starts.
  EXPECT_EQ(m.commit(capture_of(request("observer", "gpt-6.1-sol", "low"))),
            "Memory processing has an uncertain request and requires explicit recovery");
}

TEST(StageWorkChecks, IdsAndFingerprintsAgreeWithIndependentTools) {
  // Integer-only records, written canonically by Python and hashed by b3sum.
  const auto request = *orvex_json::read(R"({"stage":"observer","n":[3,1,2],"a":{"z":1,"b":-7}})");
  const auto w = *stage_work::create("m", {"p", "acct"}, {}, {}, request);
  const std::string text = R"(["m",{"provider":"p","account_ref":"acct"},)" + orvex_json::to_json(config::MemoryConfig{}) +
                           R"(,1,{"stage":"observer","n":[3,1,2],"a":{"z":1,"b":-7}}])";
  EXPECT_EQ(w.id, "stage_" + b3sum_hex(python_canonical(text)));
  const auto user = user_message("u1", "c1");
  EXPECT_EQ(*attempt::input_fingerprint(user), "blake3:" + b3sum_hex(python_canonical(orvex_json::to_json(user))));
}

}  // namespace
}  // namespace memory_domain::dag
