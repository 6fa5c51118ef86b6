#include "libs/ai/memory-domain/dag_attempt.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "libs/ai/memory-domain/dag_canonical_message.h"
#include "libs/ai/memory-domain/dag_tool_record.h"
#include "libs/platform/hash/blake3.h"
#include "libs/platform/hash/hex.h"
#include "libs/platform/json/canonical.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/text/white_space.h"

namespace memory_domain::dag::attempt {

namespace {

using orvexcode_message::attempt_record::Phase;
namespace sr = orvexcode_message::session_record;

bool live(Phase p) { return p == Phase::Queued || p == Phase::Running || p == Phase::AwaitingApproval; }

void bump(AttemptState& a) {
  if (a.revision != std::numeric_limits<std::uint64_t>::max()) ++a.revision;
}

// The attempt an update names, when the state holds it.
AttemptState* named(state::MemoryState& state, const payload::Payload& payload) {
  return std::visit(
      [&](const auto& k) -> AttemptState* {
        if constexpr (requires { k.attempt_id; })
          return state.attempts.find(k.attempt_id);
        else
          return nullptr;
      },
      payload.kind);
}

// Node ids in first-seen order.
class Collected {
 public:
  explicit Collected(const OrderedMap<std::string, node::StoredId>& node_of) : node_of_(node_of) {}
  void node_of(std::string_view record) {
    if (const auto* id = node_of_.find(record)) add(id->id());
  }
  void add(const node::NodeId& id) {
    if (std::ranges::find(out_, id) == out_.end()) out_.push_back(id);
  }
  void scope(const orvexcode_message::attempt_record::CapturedAttempt& captured) {
    node_of(captured.scope.conversation_id);
    node_of(captured.scope.user_message_id);
    for (const auto& head : captured.scope.heads)
      if (auto id = node::NodeId::parse(head)) add(*id);
  }
  std::vector<node::NodeId> take() { return std::move(out_); }

 private:
  const OrderedMap<std::string, node::StoredId>& node_of_;
  std::vector<node::NodeId> out_;
};

}  // namespace

namespace {

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

// Folders compared as paths, component by component, empty components (a trailing or doubled
// separator) dropped; never through the file system.
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p)
    if (!c.empty() && c != ".") out.push_back(c.string());
  return out;
}
bool same_folder(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || components(*a) == components(*b);
}

std::string_view record_id(const payload::ChatRecord& r) {
  return std::visit([](const auto& m) -> std::string_view { return m.id; }, r.message);
}

const models::Message* message_in(const RecordList<models::Message>& messages, std::string_view id) {
  for (const auto& m : messages)
    if (m.id == id) return &m;
  return nullptr;
}

bool same_canonical(const models::Message* a, const models::Message* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->canonical.has_value() != b->canonical.has_value()) return false;
  return !a->canonical || **a->canonical == **b->canonical;
}

std::expected<void, std::string> started(const state::MemoryState& s, const payload::AttemptStarted& p) {
  const auto& c = *p.captured;
  if (auto ok = c.validate_scope(); !ok) return ok;
  const auto& scope = c.scope;
  const auto& at = c.attempt;
  const std::string& a = at.id;
  const std::string& r = scope.request_id;
  const std::string& sid = scope.assistant_message_id;
  const std::string& q = scope.user_message_id;
  const bool heads_ok = std::ranges::all_of(scope.heads, [](const std::string& h) { return node::NodeId::parse(h).has_value(); });
  if (at.phase != payload::Phase::Queued || at.error || at.usage.input != 0 || at.usage.output != 0 || scope.input.origin ||
      (s.memory_id && *s.memory_id != scope.memory_id) ||
      (s.memory_binding && (s.memory_binding->provider != at.binding.provider ||
                            s.memory_binding->account_ref != at.binding.account_ref)) ||
      s.conversation(std::optional<std::string_view>(scope.conversation_id)) == nullptr ||
      !s.node_of.contains(scope.conversation_id) || !heads_ok)
    return refuse("Attempt has invalid initial state or memory binding");
  for (const auto& [_, other] : s.attempts) {
    if (other.captured.scope.conversation_id != scope.conversation_id) continue;
    if (!same_folder(at.folder, other.captured.attempt.folder))
      return refuse("Start a new conversation to change its working folder");
  }
  const auto taken_by_attempt = [&](const std::string& id) {
    return std::ranges::any_of(s.attempts, [&](const auto& e) {
      const auto& o = e.second.captured;
      return o.attempt.id == id || o.scope.request_id == id || o.scope.assistant_message_id == id;
    });
  };
  if (s.attempts.contains(a) || s.node_of.contains(a) || s.node_of.contains(r) || s.node_of.contains(sid) || a == r ||
      a == sid || a == q || r == sid || r == q ||
      std::ranges::any_of(s.attempts, [](const auto& e) {
        const auto ph = e.second.captured.attempt.phase;
        return ph == payload::Phase::Queued || ph == payload::Phase::Running || ph == payload::Phase::AwaitingApproval;
      }) ||
      taken_by_attempt(a) || taken_by_attempt(r) || taken_by_attempt(sid))
    return refuse("Attempt identity is reused or memory already has active work");
  if (!p.user) {
    if (auto ok = original(s, c); !ok) return ok;
    if (!s.node_of.contains(q)) return refuse("Attempt input has no durable source");
    return {};
  }
  const auto& u = **p.user;
  auto ids = canonical_message::identities(u);
  ids.emplace_back(record_id(u));
  for (const auto& id : ids)
    if (reserved(s, id) || id == a || id == r || id == sid) return refuse("Input claims a reserved attempt identity");
  if (auto ok = check_user(c, u); !ok) return ok;
  return canonical_message::validate_payload(s, payload::Payload(canonical(u, true)));
}

bool live_phase(payload::Phase p) {
  return p == payload::Phase::Queued || p == payload::Phase::Running || p == payload::Phase::AwaitingApproval;
}

bool bad_failure_text(std::string_view e) {
  if (orvex_text::trim(e).empty() || e.size() > 2048) return true;
  for (std::size_t i = 0; i < e.size(); ++i) {
    const auto c = static_cast<unsigned char>(e[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return true;
    // U+0080 to U+009F, the second block of control characters.
    if (c == 0xc2 && i + 1 < e.size() && static_cast<unsigned char>(e[i + 1]) < 0xa0) return true;
  }
  return false;
}

}  // namespace

std::expected<const AttemptState*, std::string> current(const state::MemoryState& s, std::string_view id,
                                                        std::uint64_t expected) {
  const auto* a = s.attempts.find(id);
  if (a == nullptr) return refuse("Unknown attempt");
  if (a->revision == expected && live_phase(a->captured.attempt.phase)) {
    if (expected == kTop) return refuse("Attempt revision exhausted");
    return a;
  }
  return refuse("Stale or terminal attempt");
}

std::expected<void, std::string> original(const state::MemoryState& s,
                                          const orvexcode_message::attempt_record::CapturedAttempt& c) {
  const auto* m = s.message(c.scope.user_message_id);
  if (m == nullptr || !m->canonical) return refuse("Attempt input is no longer available");
  return check_user(c, **m->canonical);
}

std::expected<void, std::string> check_user(const orvexcode_message::attempt_record::CapturedAttempt& c,
                                            const payload::ChatRecord& record) {
  const auto* user = std::get_if<sr::UserMessage>(&record.message);
  if (user == nullptr) return refuse("Attempt input must be a canonical user message");
  auto fingerprint = input_fingerprint(record);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  if (user->id != c.scope.user_message_id || user->session_id != c.scope.conversation_id || !user->turn_id ||
      *user->turn_id != c.scope.input.input_id || *fingerprint != c.scope.input_fingerprint)
    return refuse("Attempt input identity or fingerprint changed");
  return {};
}

std::expected<std::string, std::string> input_fingerprint(const payload::ChatRecord& record) {
  return "blake3:" +
         orvex_hash::to_hex(orvex_hash::blake3(orvex_json::canonical_json(orvex_json::to_value(record))));
}

std::expected<void, std::string> validate(const state::MemoryState& s, const payload::Payload& payload) {
  using P = payload::Phase;
  if (const auto* base = payload.get<payload::Base>()) {
    const auto& b = *base->state;
    for (const auto& [_, a] : s.attempts) {
      for (const auto* id : {&a.captured.scope.user_message_id, &a.captured.scope.assistant_message_id})
        if (!same_canonical(s.message(*id), message_in(b.messages, *id)))
          return refuse("Base cannot alter captured attempt messages");
    }
    if (b.attempts != s.attempts || b.memory_id != s.memory_id || b.memory_binding != s.memory_binding)
      return refuse("Base cannot fabricate or alter committed attempt state");
    return {};
  }
  if (const auto* c = payload.get<payload::CanonicalMessage>()) {
    auto ids = canonical_message::identities(*c->record);
    ids.insert(ids.begin(), std::string(record_id(*c->record)));
    for (const auto& id : ids)
      if (reserved(s, id)) return refuse("Message claims a reserved attempt identity");
    return {};
  }
  if (const auto* p = payload.get<payload::AttemptStarted>()) return started(s, *p);
  if (const auto* p = payload.get<payload::AttemptExecutionStarted>()) {
    auto a = current(s, p->attempt_id, p->expected_revision);
    if (!a) return std::unexpected(std::move(a.error()));
    if (auto ok = original(s, (*a)->captured); !ok) return ok;
    if (auto failure = p->config.require_inference()) return std::unexpected(std::move(*failure));
    if ((*a)->captured.attempt.phase != P::Queued || (*a)->execution || p->config.responder.model != (*a)->captured.attempt.model)
      return refuse("Execution must claim the queued attempt with its captured model");
    return {};
  }
  if (const auto* p = payload.get<payload::AttemptApprovalUpdated>())
    return approval_record::validate(s, p->attempt_id, p->expected_revision, *p->record);
  if (const auto* p = payload.get<payload::AttemptToolUpdated>())
    return tool_record::validate(s, p->attempt_id, p->expected_revision, *p->record);
  if (const auto* p = payload.get<payload::AttemptFailed>()) {
    auto a = current(s, p->attempt_id, p->expected_revision);
    if (!a) return std::unexpected(std::move(a.error()));
    if (bad_failure_text(p->error)) return refuse("Invalid terminal failure record");
    return {};
  }
  if (const auto* p = payload.get<payload::AttemptChanged>()) {
    auto a = current(s, p->attempt_id, p->expected_revision);
    if (!a) return std::unexpected(std::move(a.error()));
    constexpr std::string_view kMove = "Invalid attempt phase transition";
    const auto from = (*a)->captured.attempt.phase;
    const auto to = p->phase;
    if (to == P::Running && std::ranges::any_of((*a)->approvals, [](const auto& e) { return !e.second.decision; }))
      return refuse(kMove);
    if (to == P::Completed) return refuse(kMove);
    if (from == P::Queued || from == P::AwaitingApproval) {
      if (to != P::Running && to != P::Stopped && to != P::Failed && to != P::Interrupted) return refuse(kMove);
      if (to == P::Running) return original(s, (*a)->captured);
      return {};
    }
    if (from == P::Running && (to == P::AwaitingApproval || to == P::Stopped || to == P::Failed || to == P::Interrupted))
      return {};
    return refuse(kMove);
  }
  if (const auto* p = payload.get<payload::AttemptProgress>()) {
    auto a = current(s, p->attempt_id, p->expected_revision);
    if (!a) return std::unexpected(std::move(a.error()));
    if (auto ok = original(s, (*a)->captured); !ok) return ok;
    const auto size = (*a)->partial.size();
    if ((*a)->captured.attempt.phase != P::Running || p->offset != size || p->delta.empty() || p->delta.size() > 16384 ||
        p->offset + p->delta.size() > 1048576)
      return refuse("Invalid or out-of-order attempt output");
    return {};
  }
  if (const auto* p = payload.get<payload::AttemptRestarted>()) {
    auto a = current(s, p->attempt_id, p->expected_revision);
    if (!a) return std::unexpected(std::move(a.error()));
    if (auto ok = original(s, (*a)->captured); !ok) return ok;
    if ((*a)->captured.attempt.phase != P::Running || p->offset != (*a)->partial.size())
      return refuse("Invalid or stale response restart");
    return {};
  }
  if (const auto* p = payload.get<payload::AttemptCompleted>()) {
    auto a = current(s, p->attempt_id, p->expected_revision);
    if (!a) return std::unexpected(std::move(a.error()));
    const AttemptState& at = **a;
    if (auto ok = original(s, at.captured); !ok) return ok;
    const auto* m = std::get_if<sr::AssistantMessage>(&p->record->message);
    if (m == nullptr) return refuse("Attempt completion must contain an assistant message");
    const auto& scope = at.captured.scope;
    if (std::ranges::any_of(at.approvals, [](const auto& e) { return !e.second.decision; }) ||
        at.captured.attempt.phase != P::Running || m->id != scope.assistant_message_id ||
        m->session_id != scope.conversation_id || m->parent_id != scope.user_message_id ||
        m->model_id != scope.authority.model || m->provider_id != scope.authority.provider || m->error ||
        !m->finish || (*m->finish != "end_turn" && *m->finish != "stop"))
      return refuse("Attempt completion conflicts with captured scope or lacks tool evidence");
    for (const auto& id : canonical_message::identities(*p->record))
      if (reserved(s, id)) return refuse("Completion part claims a reserved attempt identity");
    return canonical_message::validate_completion(s, *p->record, at.tools);
  }
  return {};
}

bool reserved(const state::MemoryState& state, std::string_view id) {
  if (state.stage_work.contains(id)) return true;
  return std::ranges::any_of(state.attempts, [&](const auto& entry) {
    const auto& scope = entry.second.captured.scope;
    return entry.second.captured.attempt.id == id || scope.request_id == id || scope.assistant_message_id == id;
  });
}

std::expected<void, std::string> validate_parents(const payload::Payload& payload,
                                                  const std::vector<node::NodeId>& parents) {
  if (const auto* captured = payload.get<payload::StageWorkCaptured>()) {
    if (captured->captured->heads.empty() || captured->captured->heads != parents)
      return std::unexpected(std::string("Stage work must capture the actual DAG frontier"));
  } else if (const auto* started = payload.get<payload::AttemptExecutionStarted>()) {
    if (started->heads.empty() || started->heads != parents)
      return std::unexpected(std::string("Execution context must capture the actual DAG frontier"));
  }
  return {};
}

payload::CanonicalMessage canonical(const payload::ChatRecord& record, bool new_turn) {
  payload::CanonicalMessage out;
  out.conversation_id = std::string(std::visit([](const auto& m) -> std::string_view { return m.session_id; },
                                               record.message));
  out.record = Box<payload::ChatRecord>(record);
  out.new_turn = new_turn;
  return out;
}

fold::Folded apply(state::MemoryState& state, const payload::Payload& payload) {
  fold::Folded out;
  if (const auto* started = payload.get<payload::AttemptStarted>()) {
    if (started->user) out = fold::apply_payload(state, canonical(**started->user, true));
    const auto& captured = *started->captured;
    state.memory_id = captured.scope.memory_id;
    state.memory_binding = captured.attempt.binding;
    AttemptState entry;
    entry.captured = captured;
    state.attempts.insert_or_assign(captured.attempt.id, std::move(entry));
    return out;
  }
  AttemptState* a = named(state, payload);
  if (a == nullptr) return out;
  auto& phase = a->captured.attempt.phase;
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, payload::AttemptExecutionStarted>) {
          phase = Phase::Running;
        } else if constexpr (std::is_same_v<K, payload::AttemptApprovalUpdated>) {
          if (live(phase)) phase = k.record->decision ? Phase::Running : Phase::AwaitingApproval;
          a->approvals.insert_or_assign(k.record->id, *k.record);
        } else if constexpr (std::is_same_v<K, payload::AttemptToolUpdated>) {
          a->tools.insert_or_assign(k.record->part.id, *k.record);
        } else if constexpr (std::is_same_v<K, payload::AttemptFailed>) {
          phase = Phase::Failed;
          a->captured.attempt.error = k.error;
        } else if constexpr (std::is_same_v<K, payload::AttemptChanged>) {
          phase = k.phase;
        } else if constexpr (std::is_same_v<K, payload::AttemptProgress>) {
          a->partial += k.delta;
        } else if constexpr (std::is_same_v<K, payload::AttemptRestarted>) {
          a->partial.clear();
        } else if constexpr (std::is_same_v<K, payload::AttemptCompleted>) {
          const std::string id = k.attempt_id;
          out = fold::apply_payload(state, canonical(*k.record, false));
          a = state.attempts.find(id);  // the fold may have moved the map's entries
          if (a == nullptr) return;
          a->captured.attempt.phase = Phase::Completed;
          a->captured.attempt.usage = k.usage;
        }
        if (a != nullptr) bump(*a);
      },
      payload.kind);
  return out;
}

std::vector<node::NodeId> inputs(const state::MemoryState& state, const payload::Payload& payload) {
  Collected c(state.node_of);
  if (const auto* started = payload.get<payload::AttemptStarted>()) {
    c.scope(*started->captured);
    return c.take();
  }
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (requires { k.attempt_id; }) {
          c.node_of(k.attempt_id);
          const auto* a = state.attempts.find(k.attempt_id);
          if (a != nullptr) c.scope(a->captured);
          if constexpr (std::is_same_v<K, payload::AttemptExecutionStarted>) {
            for (const auto& head : k.heads) c.add(head);
          } else if constexpr (std::is_same_v<K, payload::AttemptApprovalUpdated>) {
            c.node_of(k.record->id);
            c.node_of(k.record->tool_part_id);
          } else if constexpr (std::is_same_v<K, payload::AttemptToolUpdated>) {
            c.node_of(k.record->part.id);
          } else if constexpr (std::is_same_v<K, payload::AttemptCompleted>) {
            if (a != nullptr) {
              for (const auto& [key, _] : a->tools) c.node_of(key);
              for (const auto& [key, _] : a->approvals) c.node_of(key);
            }
          }
        }
      },
      payload.kind);
  return c.take();
}

}  // namespace memory_domain::dag::attempt
