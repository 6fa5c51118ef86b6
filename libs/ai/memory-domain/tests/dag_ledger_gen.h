// Generated ledgers over every payload kind, for the fold's tests and benchmark: each node names
// the ledger's head as its parent and its inputs as derived_from, and names records the ledger
// made before it (read back from a state the generator folds as it goes).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/dag_fold.h"
#include "libs/ai/memory-domain/dag_stage_work.h"
#include "libs/ai/memory-domain/tests/dag_fixture.h"

namespace memory_domain::dag::testing {

struct LedgerOptions {
  std::size_t nodes = 2000;
  std::uint64_t seed = 7;
  bool base = true;  // one base node, a third of the way in
  // Conversations removed now and then. Each removal moves up every message after the
  // conversation's first one, so a ledger that removes at a steady rate folds in time growing
  // with the square of its length.
  bool removals = true;
  // With removals, the share of steps (in percent) that remove a conversation besides those few.
  unsigned removal_percent = 0;
};

class LedgerGenerator {
 public:
  explicit LedgerGenerator(LedgerOptions options) : options_(options), rng_(options.seed) {}

  std::vector<node::Node> make() {
    add(payload::Genesis{"Generated", {}});
    while (nodes_.size() < options_.nodes) step();
    return std::move(nodes_);
  }

 private:
  using P = payload::Payload;

  std::size_t pick(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
  bool chance(unsigned percent) { return rng_() % 100 < percent; }

  void add(P p) {
    std::vector<node::NodeId> parents;
    if (!nodes_.empty()) parents.push_back(nodes_.back().id);
    auto derived = fold::inputs(state_, p);
    const std::int64_t micros = 1714557600000000 + static_cast<std::int64_t>(nodes_.size()) * 1000;
    nodes_.push_back(node::Node::create(std::move(parents), "gen", micros, 0, std::move(derived), std::move(p)));
    fold::apply(state_, nodes_.back());
  }

  const models::Conversation* some_conversation() {
    return state_.conversations.empty() ? nullptr : &state_.conversations[pick(state_.conversations.size())];
  }
  // One of the latest messages.
  const models::Message* recent_message() {
    const auto n = state_.messages.size();
    return n == 0 ? nullptr : &state_.messages[n - 1 - pick(std::min<std::size_t>(n, 8))];
  }

  void conversation() {
    payload::ConversationStarted p{"Chat " + std::to_string(nodes_.size()), chance(50) ? "live" : "import", {}, {}};
    if (chance(30)) p.path = "/t/" + std::to_string(nodes_.size()) + ".md";
    add(std::move(p));
  }

  void message(const models::Conversation& c) {
    const bool turn = chance(40);
    add(payload::Message{c.id, turn ? models::Speaker::User : models::Speaker::Assistant,
                         "words " + std::to_string(rng_() % 1000) + " about tea and \t work", {}, turn});
  }

  void canonical(const models::Conversation& c) {
    const std::string n = std::to_string(nodes_.size());
    const std::string user = "cu" + n;
    add(payload_of(R"({"kind":"canonical_message","conversation_id":")" + c.id + R"(","record":)" +
                   user_record(user, c.id,
                               "[" + text_part(user + "p1", user, c.id, "one") + "," +
                                   text_part(user + "p2", user, c.id, "hidden", R"(,"synthetic":true)") + "," +
                                   text_part(user + "p3", user, c.id, "two") + "]") +
                   R"(,"new_turn":true})"));
    const std::string answer = "ca" + n;
    add(payload_of(R"({"kind":"canonical_message","conversation_id":")" + c.id + R"(","record":)" +
                   assistant_record(answer, c.id, user, "[" + text_part(answer + "p1", answer, c.id, "reply") + "]") +
                   R"(,"new_turn":false})"));
  }

  void notes() {
    payload::MessageNotes p;
    for (int i = 0; i < 2; ++i) {
      const auto* m = recent_message();
      if (m == nullptr) return;
      payload::MessageNote note{m->id, {}, {}, {}};
      if (chance(60)) note.charge = payload::NoteCharge{chance(50) ? "observer" : "reflector", 10, 5, 1};
      if (chance(50)) note.context_tokens = rng_() % 5000;
      if (chance(40)) note.lookups = chance(30) ? std::vector<std::string>{} : std::vector<std::string>{"people/sam"};
      p.notes.push_back(std::move(note));
    }
    add(std::move(p));
  }

  void observations() {
    payload::Observations p;
    for (int i = 0; i < 3; ++i)
      if (const auto* m = recent_message()) p.batch.push_back(m->id);
    if (p.batch.empty()) return;
    static constexpr models::ObservationKind kinds[] = {models::ObservationKind::Fact, models::ObservationKind::Preference,
                                                        models::ObservationKind::Correction,
                                                        models::ObservationKind::Deletion};
    p.drafts.push_back({"Sam drinks tea " + std::to_string(rng_() % 50), kinds[pick(4)], models::Speaker::User, 0.8,
                        {p.batch[0], "msg_outside"}});
    p.drafts.push_back({"unfounded", models::ObservationKind::Fact, models::Speaker::User, 0.5, {"msg_outside"}});
    add(std::move(p));
  }

  void reflections() {
    payload::Reflections p;
    for (auto it = state_.observations.rbegin(); it != state_.observations.rend() && p.batch.size() < 3; ++it)
      if (it->status == models::ObservationStatus::Open) p.batch.push_back(it->id);
    if (p.batch.empty()) return;
    p.drafts.push_back({"Sam likes tea", models::ObservationKind::Preference, {p.batch[0], "obs_outside"}, 0.9,
                        chance(70), "seen twice"});
    if (p.batch.size() > 1) p.discard = {p.batch.back(), p.batch[0]};
    add(std::move(p));
  }

  models::WikiOp op(models::WikiOpType type, std::string slug) {
    models::WikiOp o;
    o.op = type;
    o.page_slug = std::move(slug);
    return o;
  }

  void promotion() {
    payload::Promotion p;
    for (auto it = state_.reflections.rbegin(); it != state_.reflections.rend() && p.decisions.size() < 3; ++it)
      if (it->status == models::ReflectionStatus::Pending) p.decisions.push_back({it->id, chance(70), "policy"});
    if (p.decisions.empty()) return;
    const std::string slug = "topics/t" + std::to_string(pick(20));
    if (state_.wiki.page(slug) == nullptr) {
      auto create = op(models::WikiOpType::CreatePage, slug);
      create.title = "Topic " + slug;
      create.summary = "About " + slug;
      p.ops.push_back(std::move(create));
    }
    auto claim = op(models::WikiOpType::AddClaim, slug);
    claim.text = "Claim " + std::to_string(rng_() % 100000);
    for (const auto& d : p.decisions) claim.reflection_ids.push_back(d.id);
    p.ops.push_back(std::move(claim));
    auto refused = op(models::WikiOpType::AddClaim, "topics/missing");
    refused.text = "nowhere";
    p.ops.push_back(std::move(refused));
    add(std::move(p));
  }

  void garden() {
    payload::Garden p;
    if (state_.wiki.pages.size() >= 2) {
      const auto& a = state_.wiki.pages.front().first;
      const auto& b = state_.wiki.pages.back().first;
      p.pairs.emplace_back(b, a);
      // Deleting a claim redacts its sources.
      for (const auto& [slug, page] : state_.wiki.pages) {
        if (page.claims.empty() || !chance(30)) continue;
        auto del = op(models::WikiOpType::DeleteClaim, slug);
        del.claim_id = page.claims.front().id;
        p.ops.push_back(std::move(del));
        break;
      }
    }
    p.mentions.push_back("men_none");
    add(std::move(p));
  }

  void split() {
    if (state_.wiki.pages.empty()) return;
    const auto& [slug, page] = state_.wiki.pages.front();
    wiki::split::PartPlan part{"Work", {}, {}, false};
    for (const auto& c : page.claims) part.claim_ids.push_back(c.id);
    add(payload::Split{slug, {part}, "gardener"});
  }

  void turn_summaries() {
    if (const auto* m = recent_message()) add(payload::TurnSummaries{{{m->id, "summary " + std::to_string(rng_() % 9)}}});
  }

  void viewer() {
    const std::string id = "note" + std::to_string(nodes_.size());
    const auto* m = recent_message();
    add(payload::ViewerNoteSuggested{id, "  viewer-sam ", " likes tea ", m ? std::optional(m->id) : std::nullopt});
    add(payload::ViewerNoteDecided{id, chance(50)});
  }

  // Stage work needs the memory bound by an attempt; its id is derived from its content, so each
  // request differs in its system text.
  void stage() {
    if (!state_.memory_binding) return;
    auto request = orvex_json::read(R"({"stage":"observer","system":"s)" + std::to_string(nodes_.size()) +
                                    R"(","messages":[{"role":"user"}],"json_schema":{},"tools":[],"model":"gpt-6.1-sol","effort":"low"})");
    auto work = stage_work::create("mem", {"orvex", "acct"}, {}, {nodes_.back().id}, std::move(*request));
    if (!work) return;
    const std::string id = work->id;
    add(payload::StageWorkCaptured{Box<stage_work::CapturedStageWork>(*work)});
    add(payload::StageWorkChanged{id, 0, payload::Phase::Running, {}, {}});
    add(payload::StageWorkChanged{id, 1, payload::Phase::Completed,
                                  *orvex_json::read(R"({"text":"t","usage":{},"model":"gpt-6.1-sol"})"), {}});
  }

  void attempt(const models::Conversation& c) {
    const std::string a = "att" + std::to_string(nodes_.size());
    const std::string u = "u-" + a;
    const auto user = user_message(u, c.id);
    add(start(capture_in(a, "mem", c.id, nodes_.back().id.text, user), user));
    const orvex_json::Value none{orvex_json::Object{}};
    const std::int64_t at = 1714557600000;
    const sr::tool_state::Completed done{none, "found", "t", orvex_json::Value(), {at, at + 5, {}}, {}};
    std::uint64_t rev = 0;
    add(payload::AttemptExecutionStarted{a, rev++, {}, {nodes_.back().id}});
    add(tool(a, rev++, call(a, c.id, sr::tool_state::Pending{none, ""}), orvexcode_protocol::execution::ToolEvidence::ProvenUnexecuted));
    auto ap = approval(a);
    add(approve(a, rev++, ap));
    ap.decision = orvexcode_protocol::approval::ApprovalDecision::Allowed;
    add(approve(a, rev++, ap));
    add(tool(a, rev++, call(a, c.id, sr::tool_state::Running{none, {}, {}, {at, {}, {}}}),
             orvexcode_protocol::execution::ToolEvidence::Uncertain));
    add(tool(a, rev++, call(a, c.id, done), orvexcode_protocol::execution::ToolEvidence::Confirmed));
    add(payload::AttemptProgress{a, rev++, 0, "Hel"});
    add(payload::AttemptRestarted{a, rev++, 3});
    add(payload::AttemptProgress{a, rev++, 0, "Hello"});
    if (chance(30)) {
      if (chance(50)) return add(payload::AttemptFailed{a, rev, "cut off"});
      return add(payload::AttemptChanged{a, rev, payload::Phase::Stopped});
    }
    sr::AssistantMessage answer;
    answer.id = "as-" + a;
    answer.session_id = c.id;
    answer.parent_id = u;
    answer.model_id = "gpt-6.1-sol";
    answer.provider_id = "orvex";
    answer.time.created = at + 10;
    answer.finish = "stop";
    sr::TextPart text;
    text.id = "as-" + a + "-p";
    text.session_id = c.id;
    text.message_id = answer.id;
    text.text = "Hello";
    payload::ChatRecord completion{answer, {text, call(a, c.id, done)}};
    add(payload::AttemptCompleted{a, rev, Box<payload::ChatRecord>(std::move(completion)), {12, 3}});
  }

  void step() {
    if (options_.base && !based_ && nodes_.size() >= options_.nodes / 3) {
      based_ = true;
      add(payload::Base{Box<state::MemoryState>(state_)});
      return;
    }
    const auto* c = some_conversation();
    if (c == nullptr || chance(4)) return conversation();
    const models::Conversation conv = *c;
    if (options_.removals && options_.removal_percent != 0 && chance(options_.removal_percent))
      return add(payload::ConversationRemoved{conv.id, chance(50)});
    switch (pick(20)) {
      case 0: return canonical(conv);
      case 1: return notes();
      case 2: return observations();
      case 3: return reflections();
      case 4: return promotion();
      case 5: return garden();
      case 6: return chance(20) ? split() : turn_summaries();
      case 7: return chance(30) ? viewer() : stage();
      case 8: return chance(15) ? attempt(conv) : message(conv);
      case 9:
        if (chance(10)) return add(payload::Config{});
        if (chance(10)) return add(payload::Renamed{"Renamed " + std::to_string(nodes_.size())});
        if (options_.removals && chance(5)) return add(payload::ConversationRemoved{conv.id, chance(50)});
        return add(payload::ConversationChanged{conv.id, chance(50) ? std::optional<std::string>("New") : std::nullopt,
                                                chance(50) ? std::optional(true) : std::nullopt, std::nullopt,
                                                chance(20) ? std::optional(models::ConversationStatus::Ended)
                                                           : std::nullopt});
      default: return message(conv);
    }
  }

  LedgerOptions options_;
  std::mt19937_64 rng_;
  std::vector<node::Node> nodes_;
  state::MemoryState state_;
  bool based_ = false;
};

inline std::vector<node::Node> generated_ledger(LedgerOptions options = {}) { return LedgerGenerator(options).make(); }

}  // namespace memory_domain::dag::testing
