#include "libs/ai/memory-domain/dag_attempt.h"

#include <algorithm>
#include <limits>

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
  explicit Collected(const OrderedMap<std::string, node::NodeId>& node_of) : node_of_(node_of) {}
  void node_of(std::string_view record) {
    if (const auto* id = node_of_.find(record)) add(*id);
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
  const OrderedMap<std::string, node::NodeId>& node_of_;
  std::vector<node::NodeId> out_;
};

}  // namespace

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
