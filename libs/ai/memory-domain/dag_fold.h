// The fold: a memory's state is its ledger applied node after node to the empty state. While a
// node's payload is applied, the ids and times it makes are drawn from that node (ids.h's node
// source), so folding the same ledger again gives the same state to the byte. Around every payload
// the fold records which node created or last touched each record (`node_of`) and counts the nodes
// folded (`dag_folded`).
//
// Nothing here refuses or throws: payloads were checked before their nodes were made; what a
// payload names but the state lacks changes nothing, and a refused wiki operation or page split
// becomes an event. Callers hold the state's write lock or own the state alone.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/dag_node_record.h"
#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-domain/state.h"
#include "libs/platform/json/value.h"

namespace memory_domain::dag::fold {

// One event raised by a fold: its type and its payload (an object; null for a record that could
// not be written).
struct FoldEvent {
  std::string type;
  orvex_json::Value payload;
  friend bool operator==(const FoldEvent&, const FoldEvent&) = default;
};

// What applying one node yielded: its events in the order they arose and a description of what
// changed (null when the payload reports nothing).
struct Folded {
  std::vector<FoldEvent> events;
  orvex_json::Value change;
};

// What a fold hands back besides changing the state: its events and change, or nothing but the
// state (catching up, where nobody reads them; the costly descriptions are then not built).
enum class Report : std::uint8_t { Everything, StateOnly };

// Applies one node.
Folded apply(state::MemoryState& state, const node::Node& node, Report report = Report::Everything);
// Applies the nodes the state has not folded yet (from its `dag_folded` on); how many.
std::uint64_t catch_up(state::MemoryState& state, std::span<const node::Node> nodes);
// The earlier nodes a payload depends on, without repeats, in the order their records are named.
std::vector<node::NodeId> inputs(const state::MemoryState& state, const payload::Payload& payload);

// The per-kind change of one payload (the node source is the caller's business).
Folded apply_payload(state::MemoryState& state, const payload::Payload& payload,
                     Report report = Report::Everything);

// The outcome of a batch of wiki operations.
struct BatchOutcome {
  std::vector<FoldEvent> events;  // one "wiki.op_applied" or "wiki.op_rejected" per operation
  std::set<std::string> applied_reflections;
  std::uint64_t applied = 0;
  std::uint64_t failed = 0;
};

// Applies the operations one by one (never all or nothing); with an eligible set, each operation
// keeps only the reflection ids the set holds. Reporting the state only, it lists no events.
BatchOutcome apply_ops(state::MemoryState& state, std::vector<models::WikiOp> ops,
                       const std::set<std::string>* eligible, Report report = Report::Everything);

// Sets the first reflection with the id to the status, and reports "reflection.status" either way.
void set_reflection_status(state::MemoryState& state, std::string_view id, models::ReflectionStatus status,
                           std::string_view reason, std::vector<FoldEvent>& events);

// The message of a message payload, not yet added: a new turn raises the state's turn; otherwise
// the turn of the conversation's last message, or the state's turn.
models::Message new_message(state::MemoryState& state, std::string_view conversation_id, models::Speaker role,
                            std::string content, std::optional<ids::Timestamp> created_at, bool new_turn);

}  // namespace memory_domain::dag::fold
