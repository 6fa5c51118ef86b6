// The one way a memory's state changes: a payload checked against the current heads and state,
// stamped with the ledger's clock, made a node naming the heads as its parents, stored durably, and
// only then recorded and folded into the state. And the check of a ledger read back from disk,
// replayed into a scratch state.
//
// Lock order: the ledger's lock, then the state's. A commit holds the ledger's lock across the
// store's synced write, so run commits on a blocking worker, never on an engine thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "libs/ai/memory-domain/dag_fold.h"
#include "libs/ai/memory-domain/dag_node_record.h"
#include "libs/ai/memory-domain/dag_summary.h"
#include "libs/ai/memory-domain/shared.h"
#include "libs/platform/clock/clock.h"

namespace memory_domain::dag::ledger {

// Where nodes are made durable; an error text on failure.
class NodeStore {
 public:
  virtual ~NodeStore() = default;
  virtual std::expected<void, std::string> persist(const node::Node& node) = 0;
};

struct DagError {
  enum class Kind : std::uint8_t { Store, Invalid };
  Kind kind = Kind::Invalid;
  std::string detail;
  // "could not save a memory change: …" or "invalid memory change: …".
  std::string text() const;
  friend bool operator==(const DagError&, const DagError&) = default;
};

struct LedgerSnapshot {
  state::MemoryState state;
  std::vector<node::NodeId> heads;
};

inline constexpr std::string_view kCausalReferences = "Canonical change has invalid causal references";

// What a ledger read back knows of its nodes without holding them: their heads, ids and summaries
// in file order and the newest stamp.
struct Tip {
  std::vector<node::NodeId> heads;
  std::vector<node::NodeId> ids;
  std::vector<summary::NodeSummary> summaries;
  node::Hlc stamp;
};

class Ledger {
 public:
  // Takes the nodes as they are: its caller has checked them and brought the state up to date.
  // The clock (the system's in the product, a manual one in tests) outlives the ledger.
  static std::shared_ptr<Ledger> create(shared::SharedState state, std::shared_ptr<NodeStore> store, std::string author,
                                        std::span<const node::Node> nodes, const orvex_clock::Clock& clock);
  // The same with the nodes' heads (`heads_of(nodes)`) as the caller's check found them.
  static std::shared_ptr<Ledger> create(shared::SharedState state, std::shared_ptr<NodeStore> store, std::string author,
                                        std::span<const node::Node> nodes, std::vector<node::NodeId> heads,
                                        const orvex_clock::Clock& clock);
  // The same from what a streamed read of the nodes gathered.
  static std::shared_ptr<Ledger> from_tip(shared::SharedState state, std::shared_ptr<NodeStore> store, std::string author,
                                          Tip tip, const orvex_clock::Clock& clock);

  std::expected<fold::Folded, DagError> commit(payload::Payload payload);
  // With the caller's provenance list; an empty one is derived from the state.
  std::expected<fold::Folded, DagError> commit_derived(payload::Payload payload, std::vector<node::NodeId> derived_from);
  // Commits, then runs `read` on the state as this commit left it (under the ledger's lock; `read`
  // must not call the ledger).
  template <class F>
  auto commit_and_read(payload::Payload payload, F&& read)
      -> std::expected<std::invoke_result_t<F, const state::MemoryState&>, DagError> {
    std::lock_guard guard(mu_);
    auto folded = commit_locked(std::move(payload), {});
    if (!folded) return std::unexpected(std::move(folded.error()));
    return state_.read(std::forward<F>(read));
  }
  // Commits the capture with its heads set to the frontier of the moment; the state and heads as
  // they were before the commit.
  std::expected<std::pair<fold::Folded, LedgerSnapshot>, DagError> commit_with_snapshot(
      stage_work::CapturedStageWork captured);

  std::vector<summary::NodeSummary> summaries() const;
  std::vector<node::NodeId> heads() const;

  Ledger(shared::SharedState state, std::shared_ptr<NodeStore> store, std::string author,
         const orvex_clock::Clock& clock)
      : state_(std::move(state)), store_(std::move(store)), author_(std::move(author)), clock_(clock) {}

 private:
  std::expected<fold::Folded, DagError> commit_locked(payload::Payload payload, std::vector<node::NodeId> derived_from);

  shared::SharedState state_;
  std::shared_ptr<NodeStore> store_;
  std::string author_;
  const orvex_clock::Clock& clock_;
  mutable std::mutex mu_;
  std::vector<node::NodeId> heads_;
  std::vector<summary::NodeSummary> summaries_;
  struct IdHash {
    std::size_t operator()(const node::NodeId& id) const noexcept { return std::hash<std::string_view>()(id.text); }
  };
  std::unordered_set<node::NodeId, IdHash> ids_;
  node::Hlc stamp_;
};

// The ledger's heads: the nodes, in order, no node names as a parent.
std::vector<node::NodeId> heads_of(std::span<const node::Node> nodes);

inline constexpr std::string_view kNonFinite = "Observation certainty and reflection confidence must be finite numbers";
// A commit's own check: drafts whose certainty or confidence is not a finite number would fold
// records that no JSON can hold.
std::expected<void, std::string> finite_numbers(const payload::Payload& payload);

// The checks every node must pass before it is made, in order, the first refusal winning.
std::expected<void, std::string> validate_payload_checks(const state::MemoryState& state,
                                                         const payload::Payload& payload);

}  // namespace memory_domain::dag::ledger

namespace memory_domain::dag::integrity {

// Replays the nodes into a scratch state; the ledger's heads, or the first problem's text.
std::expected<std::vector<node::NodeId>, std::string> validate_nodes(std::span<const node::Node> nodes);

// The same check, also giving the scratch state it replayed: every node folded, in order, into
// the empty state, which is what folding the whole ledger from scratch gives. A memory's load
// takes it as its state instead of folding the ledger a second time.
struct Validated {
  std::vector<node::NodeId> heads;
  state::MemoryState state;
};
std::expected<Validated, std::string> validate_and_fold(std::span<const node::Node> nodes);

// The same check one node at a time, for a ledger read as a stream: each node is checked against
// the nodes before it and folded into the scratch state, and only its id and summary are kept.
// Strictly (`validate_and_fold`), the first problem ends the replay. A memory's load is lenient
// where nothing is lost by it: a node that repeats an earlier one whole (an append made twice)
// reads as that one; and once a line was lost (`lost_line`), a node that refers to what it held,
// or that cannot fold without it, is refused alone, for its line to be kept aside, and the rest
// read on.
class Replay {
 public:
  enum class Mode : std::uint8_t { strict, lenient };
  enum class Outcome : std::uint8_t { folded, repeated, refused };
  struct Step {
    Outcome outcome = Outcome::folded;
    std::string problem;  // for `refused`, or the strict replay's first problem
  };
  // `keep_events`: gather the events the fold gives, for an event log filled again.
  explicit Replay(Mode mode, bool keep_events = false) : mode_(mode), keep_events_(keep_events) {}

  Step add(const node::Node& node);
  // A line of the ledger could not be read: what it held is gone from what follows.
  void lost_line() { lost_ = true; }

  std::uint64_t folded() const { return tip_.summaries.size(); }
  const state::MemoryState& state() const { return scratch_; }
  state::MemoryState take_state() { return std::move(scratch_); }
  ledger::Tip take_tip() { return std::move(tip_); }
  const std::vector<node::NodeId>& heads() const { return tip_.heads; }
  std::vector<fold::FoldEvent> take_events() { return std::move(events_); }
  // The first node folded (kept only while it is the only one), for a ledger of one node.
  const std::optional<node::Node>& only() const { return only_; }

 private:
  Mode mode_;
  bool keep_events_;
  bool lost_ = false;
  state::MemoryState scratch_;
  ledger::Tip tip_;
  std::unordered_set<std::string> seen_;
  std::vector<fold::FoldEvent> events_;
  std::optional<node::Node> only_;
};

}  // namespace memory_domain::dag::integrity
