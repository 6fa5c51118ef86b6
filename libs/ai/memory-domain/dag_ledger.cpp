#include "libs/ai/memory-domain/dag_ledger.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "libs/ai/memory-domain/dag_attempt.h"
#include "libs/ai/memory-domain/dag_canonical_message.h"
#include "libs/ai/memory-domain/dag_stage_work.h"
#include "libs/ai/memory-domain/dag_viewer_notes.h"

namespace memory_domain::dag::ledger {

std::string DagError::text() const {
  return (kind == Kind::Store ? "could not save a memory change: " : "invalid memory change: ") + detail;
}

std::vector<node::NodeId> heads_of(std::span<const node::Node> nodes) {
  std::unordered_set<std::string_view> named;
  for (const auto& n : nodes)
    for (const auto& p : n.parents) named.insert(p.text);
  std::vector<node::NodeId> out;
  for (const auto& n : nodes)
    if (!named.contains(n.id.text)) out.push_back(n.id);
  return out;
}

std::expected<void, std::string> validate_payload_checks(const state::MemoryState& state,
                                                         const payload::Payload& payload) {
  if (auto ok = canonical_message::validate_payload(state, payload); !ok) return ok;
  if (auto ok = attempt::validate(state, payload); !ok) return ok;
  return stage_work::validate(state, payload);
}

std::expected<void, std::string> finite_numbers(const payload::Payload& payload) {
  bool finite = true;
  if (const auto* o = payload.get<payload::Observations>())
    finite = std::ranges::all_of(o->drafts, [](const auto& d) { return std::isfinite(d.certainty); });
  else if (const auto* r = payload.get<payload::Reflections>())
    finite = std::ranges::all_of(r->drafts, [](const auto& d) { return std::isfinite(d.confidence); });
  if (!finite) return std::unexpected(std::string(kNonFinite));
  return {};
}

std::shared_ptr<Ledger> Ledger::create(shared::SharedState state, std::shared_ptr<NodeStore> store,
                                       std::string author, std::span<const node::Node> nodes,
                                       const orvex_clock::Clock& clock) {
  return create(std::move(state), std::move(store), std::move(author), nodes, heads_of(nodes), clock);
}

std::shared_ptr<Ledger> Ledger::create(shared::SharedState state, std::shared_ptr<NodeStore> store,
                                       std::string author, std::span<const node::Node> nodes,
                                       std::vector<node::NodeId> heads, const orvex_clock::Clock& clock) {
  auto ledger = std::make_shared<Ledger>(std::move(state), std::move(store), std::move(author), clock);
  ledger->heads_ = std::move(heads);
  ledger->ids_.reserve(nodes.size());
  ledger->summaries_.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    ledger->ids_.insert(nodes[i].id);
    ledger->summaries_.push_back(summary::NodeSummary::of(nodes[i], i));
    ledger->stamp_ = std::max(ledger->stamp_, nodes[i].time);
  }
  return ledger;
}

std::shared_ptr<Ledger> Ledger::from_tip(shared::SharedState state, std::shared_ptr<NodeStore> store,
                                         std::string author, Tip tip, const orvex_clock::Clock& clock) {
  auto ledger = std::make_shared<Ledger>(std::move(state), std::move(store), std::move(author), clock);
  ledger->heads_ = std::move(tip.heads);
  ledger->ids_.reserve(tip.ids.size());
  for (auto& id : tip.ids) ledger->ids_.insert(std::move(id));
  ledger->summaries_ = std::move(tip.summaries);
  ledger->stamp_ = tip.stamp;
  return ledger;
}

std::expected<fold::Folded, DagError> Ledger::commit(payload::Payload payload) {
  return commit_derived(std::move(payload), {});
}

std::expected<fold::Folded, DagError> Ledger::commit_derived(payload::Payload payload,
                                                             std::vector<node::NodeId> derived_from) {
  std::lock_guard guard(mu_);
  return commit_locked(std::move(payload), std::move(derived_from));
}

std::expected<std::pair<fold::Folded, LedgerSnapshot>, DagError> Ledger::commit_with_snapshot(
    stage_work::CapturedStageWork captured) {
  std::lock_guard guard(mu_);
  LedgerSnapshot snapshot{state_.snapshot(), heads_};
  captured.heads = snapshot.heads;
  auto folded = commit_locked(payload::Payload(payload::StageWorkCaptured{Box<stage_work::CapturedStageWork>(
                                  std::move(captured))}),
                              {});
  if (!folded) return std::unexpected(std::move(folded.error()));
  return std::pair{std::move(*folded), std::move(snapshot)};
}

std::vector<summary::NodeSummary> Ledger::summaries() const {
  std::lock_guard guard(mu_);
  return summaries_;
}

std::vector<node::NodeId> Ledger::heads() const {
  std::lock_guard guard(mu_);
  return heads_;
}

std::expected<fold::Folded, DagError> Ledger::commit_locked(payload::Payload payload,
                                                            std::vector<node::NodeId> derived_from) {
  const auto invalid = [](std::string text) { return std::unexpected(DagError{DagError::Kind::Invalid, std::move(text)}); };
  if (auto ok = attempt::validate_parents(payload, heads_); !ok) return invalid(std::move(ok.error()));
  auto checked = state_.read([&](const state::MemoryState& s) -> std::expected<void, std::string> {
    if (auto ok = validate_payload_checks(s, payload); !ok) return ok;
    if (auto ok = viewer_notes::validate(s, payload); !ok) return ok;
    return finite_numbers(payload);
  });
  if (!checked) return invalid(std::move(checked.error()));
  if (derived_from.empty())
    derived_from = state_.read([&](const state::MemoryState& s) { return fold::inputs(s, payload); });
  auto provenance = state_.read(
      [&](const state::MemoryState& s) { return canonical_message::validate_inputs(s, payload, derived_from); });
  if (!provenance) return invalid(std::move(provenance.error()));
  if (payload.schema() >= 2) {
    std::set<node::NodeId> seen;
    const bool bad = heads_.empty() || std::ranges::any_of(derived_from, [&](const node::NodeId& id) {
                       return !seen.insert(id).second || !ids_.contains(id);
                     });
    if (bad) return invalid(std::string(kCausalReferences));
  }
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(clock_.now().time_since_epoch()).count();
  node::Hlc stamp;
  if (now > stamp_.micros) {
    stamp = {now, 0};
  } else {
    stamp = {stamp_.micros, stamp_.counter == std::numeric_limits<std::uint32_t>::max() ? stamp_.counter : stamp_.counter + 1};
  }
  auto n = node::Node::create(heads_, author_, stamp.micros, stamp.counter, std::move(derived_from), std::move(payload));
  if (auto stored = store_->persist(n); !stored)
    return std::unexpected(DagError{DagError::Kind::Store, std::move(stored.error())});
  ids_.insert(n.id);
  heads_ = {n.id};
  stamp_ = stamp;
  summaries_.push_back(summary::NodeSummary::of(n, summaries_.size()));
  return state_.write(shared::WriteKey(), [&](state::MemoryState& s) { return fold::apply(s, n); });
}

}  // namespace memory_domain::dag::ledger

namespace memory_domain::dag::integrity {

std::expected<std::vector<node::NodeId>, std::string> validate_nodes(std::span<const node::Node> nodes) {
  auto validated = validate_and_fold(nodes);
  if (!validated) return std::unexpected(std::move(validated.error()));
  return std::move(validated->heads);
}

std::expected<Validated, std::string> validate_and_fold(std::span<const node::Node> nodes) {
  Replay replay(Replay::Mode::strict);
  for (const auto& n : nodes) {
    Replay::Step step = replay.add(n);
    if (step.outcome != Replay::Outcome::folded) return std::unexpected(std::move(step.problem));
  }
  std::vector<node::NodeId> heads = replay.heads();
  return Validated{std::move(heads), replay.take_state()};
}

Replay::Step Replay::add(const node::Node& n) {
  using std::to_string;
  const std::string& id = n.id.text;
  const bool strict = mode_ == Mode::strict;
  // A refusal ends a strict replay; a lenient one refuses the node alone once a line was lost.
  // Before any loss a lenient replay refuses as a strict one does, and the load fails with it.
  const auto refuse = [](std::string text) { return Step{Outcome::refused, std::move(text)}; };
  if (n.format != 1) return refuse("unsupported DAG node format " + to_string(n.format));
  if (n.schema < 1 || n.schema > 11) return refuse("unsupported DAG payload schema " + to_string(n.schema));
  if (n.schema != n.payload.schema()) return refuse("DAG payload does not match declared schema " + to_string(n.schema));
  if (seen_.contains(id)) {
    // The content hashes to its id, so a node that verifies under an id already read is that node.
    const bool same = n.verify();
    if (same && !strict) return Step{Outcome::repeated, {}};
    return refuse((same ? "duplicate DAG node ID: " : "conflicting DAG content reuses node ID: ") + id);
  }
  if (!n.verify()) return refuse("DAG node content does not match its ID: " + id);
  const bool tolerant = !strict && lost_;
  const bool first = tip_.summaries.empty();
  const bool genesis = n.payload.get<payload::Genesis>() != nullptr;
  if ((first ? (!genesis || !n.parents.empty() || !n.derived_from.empty()) : genesis) && !(tolerant && !genesis))
    return refuse(std::string("DAG must begin with exactly one unreferenced Genesis node"));
  if (!first && n.parents.empty()) return refuse("non-Genesis DAG node has no causal parent: " + id);
  for (const auto& [list, kind] : {std::pair{&n.parents, "parent"}, std::pair{&n.derived_from, "provenance"}}) {
    for (std::size_t r = 0; r < list->size(); ++r) {
      const auto& ref = (*list)[r];
      if (std::find(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(r), ref) != list->begin() + static_cast<std::ptrdiff_t>(r))
        return refuse("DAG node " + id + " repeats a " + kind + " reference: " + ref.text);
      // A reference to a node on a line that was lost names what is gone, not a forward one.
      if (!seen_.contains(ref.text) && !tolerant)
        return refuse("DAG node " + id + " has a missing or forward " + kind + " reference: " + ref.text);
    }
  }
  auto ok = attempt::validate_parents(n.payload, n.parents);
  if (ok) ok = ledger::validate_payload_checks(scratch_, n.payload);
  if (ok) ok = canonical_message::validate_inputs(scratch_, n.payload, n.derived_from);
  if (!ok) return refuse("invalid DAG payload in " + id + ": " + ok.error());
  fold::Folded folded = fold::apply(scratch_, n, keep_events_ ? fold::Report::Everything : fold::Report::StateOnly);
  if (keep_events_) std::ranges::move(folded.events, std::back_inserter(events_));
  seen_.insert(id);
  std::erase_if(tip_.heads, [&](const node::NodeId& head) { return std::ranges::find(n.parents, head) != n.parents.end(); });
  tip_.heads.push_back(n.id);
  tip_.ids.push_back(n.id);
  tip_.summaries.push_back(summary::NodeSummary::of(n, tip_.summaries.size()));
  tip_.stamp = std::max(tip_.stamp, n.time);
  if (first) {
    only_ = n;
  } else {
    only_.reset();
  }
  return Step{};
}

}  // namespace memory_domain::dag::integrity
