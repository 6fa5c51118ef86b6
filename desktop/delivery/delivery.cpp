#include "desktop/delivery/delivery.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "desktop/agents/env.h"
#include "desktop/host/keep_awake.h"
#include "libs/execution/rurodi/store.h"

namespace orvex_delivery {

namespace {

using orvex_json::Value;
using rurodi_inbox::inbox::Delivery;
using rurodi_inbox::inbox::InboxEvent;
using rurodi_inbox::inbox::InboxQuery;
using rurodi_inbox::inbox::InboxState;

// How long an event may have waited before its first hand-over counts as a backlog replay.
constexpr std::int64_t kReplayAfterMs = 300'000;
// How long a live handler's lease is kept alive without a settlement.
constexpr std::chrono::seconds kLongestHold{1800};
// Messages pending for longer than this are set aside at start-up.
constexpr std::chrono::hours kStaleAfter{24};
// Messages handed over this often without a settlement are set aside at start-up.
constexpr std::uint64_t kReplayedHandoffs = 3;

std::optional<std::string> text_of(const Value& event, std::string_view key) {
  const std::string* text = event.string_at(key);
  if (text == nullptr) return std::nullopt;
  return *text;
}

std::string party_or_somebody(const Value& event, std::string_view key) {
  return text_of(event, key).value_or("somebody");
}

std::string or_somebody(const std::string& party) { return party.empty() ? "somebody" : party; }

std::int64_t attempts_of(const Value& event) {
  const Value* member = event.find("attempts");
  if (member == nullptr) return 0;
  return member->to_i64().value_or(0);
}

std::string handler_and_run(std::string_view handler, std::string_view run) {
  return fmt::format("{} ({})", handler, run);
}

std::shared_ptr<rurodi::store::Store> store_of(delivery::DeliveryHost& host) {
  auto store = host.task_db();
  if (!store) return nullptr;
  return *std::move(store);
}

// The event's ledger rows; empty without a store or when they cannot be read.
std::vector<rurodi_inbox::inbox::Delivery> history_of(delivery::DeliveryHost& host, std::string_view event_id) {
  const auto store = store_of(host);
  if (!store) return {};
  auto history = store->delivery_history(event_id);
  if (!history) return {};
  return *std::move(history);
}

// A row about the event in the hands of a handler: the event's workspace, attempts and wait.
NewDelivery handler_row(delivery::DeliveryHost& host, const Value& event, std::string event_id, DeliveryStage stage,
                        Disposition disposition, std::optional<std::string> handler, std::optional<std::string> run,
                        std::optional<std::string> window, std::string text) {
  return NewDelivery{.event_id = std::move(event_id),
                     .stage = stage,
                     .disposition = disposition,
                     .handler = std::move(handler),
                     .handler_run = std::move(run),
                     .window_id = std::move(window),
                     .workspace_id = text_of(event, "workspaceId"),
                     .attempt = attempts_of(event),
                     .waited_ms = delivery::waited_ms(host, event),
                     .note = std::move(text)};
}

// A row of the short form: no window, workspace, attempt or wait.
void note(delivery::DeliveryHost& host, std::string_view event_id, DeliveryStage stage, Disposition disposition,
          std::optional<std::string> handler, std::optional<std::string> run, std::string text) {
  delivery::record(host, NewDelivery{.event_id = std::string(event_id),
                                     .stage = stage,
                                     .disposition = disposition,
                                     .handler = std::move(handler),
                                     .handler_run = std::move(run),
                                     .note = std::move(text)});
}


// Why a message is set aside: its settlement's text and the ledger row's note.
struct SetAside {
  std::string reason;
  std::string note;
};

// Settles each pending message to a recipient that is not internal and that `choose` picks as
// dropped, with the reason as its outcome, and records the set-aside row; a message the inbox
// does not settle is not counted. Says how many were set aside, `what` describing them.
using Choose = std::function<std::optional<SetAside>(const rurodi::store::Store&, const InboxEvent&)>;
std::uint64_t retire(delivery::DeliveryHost& host, const Choose& choose, std::string_view what) {
  const auto store = store_of(host);
  if (!store) return 0;
  InboxQuery query;
  query.kind = "message";
  query.state = InboxState::Pending;
  auto listed = store->list_inbox_events(query);
  if (!listed) return 0;
  std::uint64_t retired = 0;
  for (const InboxEvent& event : *listed) {
    if (orvex_agents::internal_address(event.recipient)) continue;
    std::optional<SetAside> aside = choose(*store, event);
    if (!aside) continue;
    auto settled = host.inbox_settle(event.id, InboxState(InboxState::Dropped).word(), std::move(aside->reason),
                                     std::nullopt);
    if (!settled) continue;
    note(host, event.id, DeliveryStage::Settled, Disposition::HistoricalReplay, std::nullopt, std::nullopt,
         std::move(aside->note));
    ++retired;
  }
  if (retired > 0) {
    fmt::print(stdout,
               "[orvex-desktop] inbox: set aside {} message(s) {} — wm.inbox.list({{ state: \"dropped\" }}) has them\n",
               retired, what);
    std::fflush(stdout);
  }
  return retired;
}

}  // namespace

namespace delivery {

// ---- Deliveries ----

std::optional<Holder> Deliveries::holder(std::string_view event_id) const {
  std::lock_guard lock(mu_);
  const auto found = held_.find(event_id);
  if (found == held_.end()) return std::nullopt;
  return found->second;
}

void Deliveries::release(std::string_view event_id) {
  std::lock_guard lock(mu_);
  if (const auto found = held_.find(event_id); found != held_.end()) held_.erase(found);
}

std::size_t Deliveries::handler_stopped(std::string_view run) {
  std::lock_guard lock(mu_);
  return std::erase_if(held_, [&](const auto& entry) { return entry.second.run == run; });
}

void Deliveries::put(std::string event_id, Holder holder) {
  std::lock_guard lock(mu_);
  held_.insert_or_assign(std::move(event_id), std::move(holder));
}

std::vector<std::pair<std::string, Holder>> Deliveries::snapshot() const {
  std::lock_guard lock(mu_);
  return {held_.begin(), held_.end()};
}

std::size_t Deliveries::size() const {
  std::lock_guard lock(mu_);
  return held_.size();
}

// ---- Runs ----

void Runs::add(std::string run) {
  std::lock_guard lock(mu_);
  runs_.insert(std::move(run));
}

bool Runs::contains(std::string_view run) const {
  std::lock_guard lock(mu_);
  return runs_.find(run) != runs_.end();
}

// ---- Held ----

Value Held::to_value() const {
  orvex_json::Object out;
  if (kind == Kind::ByAnotherLiveHandler) {
    out.push_back("held", "byAnotherLiveHandler");
    out.push_back("run", run);
  } else {
    out.push_back("held", "byTheHandlerAsking");
  }
  return out;
}

Held Held::from_value(const Value& value) {
  const std::optional<std::string> held = text_of(value, "held");
  const std::optional<std::string> run = text_of(value, "run");
  if (held == "byAnotherLiveHandler" && run) return Held{.kind = Kind::ByAnotherLiveHandler, .run = *run};
  return Held{};
}

}  // namespace delivery

orvex_host::ports::Dispatched DeliveryState::dispatch(orvex_host::host::Host&, const orvex_wm_types::caller::Caller&,
                                                      std::string_view, orvex_json::Value) {
  return std::nullopt;
}

namespace delivery {

std::string run_of(std::uint64_t n) { return fmt::format("run-{}", n); }

std::optional<std::int64_t> waited_ms(DeliveryHost& host, const Value& event) {
  const std::optional<std::string> created = text_of(event, "createdAt");
  if (!created) return std::nullopt;
  const std::optional<orvex_clock::WallTime> parsed = orvex_clock::read_rfc3339(*created);
  if (!parsed) return std::nullopt;
  const auto waited = host.clock().now() - *parsed;
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  return ms < 0 ? 0 : ms;
}

Decision decide(DeliveryHost& host, const Value& event, std::string_view asking_run) {
  const std::optional<std::string> id = text_of(event, "id");
  if (!id) return Disposition(Disposition::FirstDelivery);

  DeliveryState& state = host.delivery_state();
  if (const std::optional<Holder> holder = state.deliveries.holder(*id)) {
    if (holder->run == asking_run) return Held{};
    if (host.run_is_live(holder->run)) return Held{.kind = Held::Kind::ByAnotherLiveHandler, .run = holder->run};
    return Disposition(Disposition::RedeliveryAfterRestart);
  }

  const auto history = history_of(host, *id);
  for (auto row = history.rbegin(); row != history.rend(); ++row) {
    if (row->counted()) {
      const std::optional<std::string>& run = row->handler_run;
      if (run && state.runs.contains(*run) && (*run == asking_run || host.run_is_live(*run))) {
        return Disposition(Disposition::RedeliveryAfterFailure);
      }
      return Disposition(Disposition::RedeliveryAfterRestart);
    }
    if (row->stage == DeliveryStage::Deferred) {
      const bool handed = std::any_of(history.begin(), history.end(), [](const Delivery& r) { return r.counted(); });
      if (handed) return Disposition(Disposition::AfterDefer);
      break;
    }
  }

  const std::optional<std::int64_t> waited = waited_ms(host, event);
  if (waited && *waited > kReplayAfterMs) return Disposition(Disposition::HistoricalReplay);
  return Disposition(Disposition::FirstDelivery);
}

void hold(DeliveryHost& host, const Value& event, std::string_view handler, std::string_view run,
          const std::optional<std::string>& window) {
  std::optional<std::string> id = text_of(event, "id");
  if (!id) return;
  DeliveryState& state = host.delivery_state();
  state.runs.add(std::string(run));
  state.deliveries.put(std::move(*id), Holder{.handler = std::string(handler),
                                              .run = std::string(run),
                                              .window = window,
                                              .since = host.clock().steady_now()});
  orvex_host::keep_awake::work::kick();
}

// ---- rows ----

std::optional<NewDelivery> posted_entry(const Value& event, bool created) {
  std::optional<std::string> id = text_of(event, "id");
  if (!id) return std::nullopt;
  const std::string what = created ? "recorded"
                                   : "a repeat of this dedupe key folded onto the message already held; no second "
                                     "message was created";
  return NewDelivery{.event_id = std::move(*id),
                     .stage = DeliveryStage::Posted,
                     .disposition = created ? Disposition::Recorded : Disposition::DuplicateCreationSuppressed,
                     .workspace_id = text_of(event, "workspaceId"),
                     .attempt = 0,
                     .note = fmt::format("{} → {}: {}", party_or_somebody(event, "sender"),
                                         party_or_somebody(event, "recipient"), what)};
}

std::optional<NewDelivery> handoff_entry(DeliveryHost& host, const Value& event, std::string_view handler,
                                         std::string_view run, const std::optional<std::string>& window,
                                         Disposition disposition) {
  std::optional<std::string> id = text_of(event, "id");
  if (!id) return std::nullopt;
  const std::string to = fmt::format("handed to {} ({}", handler, run);
  std::string text;
  switch (disposition.value) {
    case Disposition::FirstDelivery:
      text = to + ")";
      break;
    case Disposition::AfterDefer:
      text = to + ") again: the deferral it asked for came due";
      break;
    case Disposition::HistoricalReplay:
      text = to + ") after waiting far longer than delivery takes — a backlog surfacing, not a fresh instruction";
      break;
    default:
      text = fmt::format("{}) again: {}", to, disposition.word());
      break;
  }
  return handler_row(host, event, std::move(*id), DeliveryStage::Handoff, disposition, std::string(handler),
                     std::string(run), window, std::move(text));
}

NewDelivery deferral_entry(DeliveryHost& host, const InboxEvent& event, std::string_view until) {
  NewDelivery row{.event_id = event.id,
                  .stage = DeliveryStage::Deferred,
                  .disposition = Disposition::Recorded,
                  .workspace_id = event.workspace_id,
                  .attempt = event.attempts,
                  .note = fmt::format("deferred until {}", until)};
  if (const std::optional<Holder> holder = host.delivery_state().deliveries.holder(event.id)) {
    row.handler = holder->handler;
    row.handler_run = holder->run;
    row.window_id = holder->window;
    row.note->append(" by ").append(handler_and_run(holder->handler, holder->run));
  } else {
    row.handler = event.owner;
  }
  return row;
}

void suppressed(DeliveryHost& host, const Value& event, std::string_view handler, std::string_view run,
                const std::optional<std::string>& window, const Held& held) {
  std::optional<std::string> id = text_of(event, "id");
  if (!id) return;
  std::string text = handler_and_run(handler, run);
  if (window) text.append(" for ").append(*window);
  text.append(" was refused a second handoff: ");
  if (held.kind == Held::Kind::ByAnotherLiveHandler) {
    text.append(held.run).append(
        " is a different isolate of this package, it is still running, and it already has this — the handler "
        "identity changed, the agent did not");
  } else {
    text.append("handed over already and not settled yet");
  }
  record(host, handler_row(host, event, std::move(*id), DeliveryStage::Suppressed, Disposition::DuplicateSuppressed,
                           std::string(handler), std::string(run), window, std::move(text)));
}

void record(DeliveryHost& host, const NewDelivery& row) {
  const auto store = store_of(host);
  if (!store) return;
  if (auto recorded = store->record_delivery(row); !recorded) {
    const std::string line = fmt::format("[orvex-desktop] delivery ledger: {}\n", recorded.error().message);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

// ---- leases, settlements and replies ----

std::uint64_t renew_outstanding(DeliveryHost& host) {
  DeliveryState& state = host.delivery_state();
  const orvex_clock::SteadyTime now = host.clock().steady_now();
  std::uint64_t renewed = 0;
  for (const auto& [id, holder] : state.deliveries.snapshot()) {
    const auto age = now - holder.since;
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(age).count();
    const std::string who = handler_and_run(holder.handler, holder.run);
    if (!host.run_is_live(holder.run)) {
      state.deliveries.release(id);
      note(host, id, DeliveryStage::Renewed, Disposition::RedeliveryAfterRestart, holder.handler, holder.run,
           who + " is no longer running; its lease is left to expire and the event will be handed over again");
    } else if (age > kLongestHold) {
      state.deliveries.release(id);
      note(host, id, DeliveryStage::Renewed, Disposition::RedeliveryAfterFailure, holder.handler, holder.run,
           fmt::format("{} has held this for {}s without settling it; the lease is no longer being kept alive", who,
                       seconds));
    } else if (host.inbox_renew(holder.handler, id)) {
      note(host, id, DeliveryStage::Renewed, Disposition::Recorded, holder.handler, holder.run,
           fmt::format("lease extended: {} is still working on this, {}s in", who, seconds));
      ++renewed;
    } else {
      state.deliveries.release(id);
    }
  }
  return renewed;
}

std::vector<NewDelivery> settlement_entries(DeliveryHost& host, const Value& event,
                                           const std::vector<Delivery>& history) {
  const std::optional<std::string> id = text_of(event, "id");
  if (!id) return {};
  const std::string state = text_of(event, "state").value_or("settled");
  const auto settlement = [&](std::string text) {
    return NewDelivery{.event_id = *id,
                       .stage = DeliveryStage::Settled,
                       .disposition = Disposition::Recorded,
                       .note = std::move(text)};
  };
  if (state != "done") return {settlement("settled " + state)};
  const bool answered = std::any_of(history.begin(), history.end(),
                                    [](const Delivery& row) { return row.stage == DeliveryStage::Replied; });
  if (answered) {
    return {settlement(
        "settled done because it was answered: the reply is the settlement. Nothing receipted the acceptance, so "
        "no acceptance stage is invented for it — the answer is the evidence it was read, and its time is the "
        "only honest one there is")};
  }
  const std::optional<Holder> holder = host.delivery_state().deliveries.holder(*id);
  const std::optional<std::string> outcome = text_of(event, "outcome");
  std::string text = outcome && !outcome->empty() ? "taken into the agent's conversation: " + *outcome
                                                  : "taken into the agent's conversation; the answer is still owed";
  return {handler_row(host, event, *id, DeliveryStage::Accepted, Disposition::Recorded,
                      holder ? std::optional(holder->handler) : std::nullopt,
                      holder ? std::optional(holder->run) : std::nullopt, holder ? holder->window : std::nullopt,
                      std::move(text)),
          settlement("settled done")};
}

void after_settled(DeliveryHost& host, const Value& event) {
  const std::optional<std::string> id = text_of(event, "id");
  if (!id) return;
  const std::string state = text_of(event, "state").value_or("settled");
  host.delivery_state().deliveries.release(*id);

  if (const std::optional<std::string> owed = host.awaiting_is_owed(*id)) {
    host.continuity_settled(*owed, event);
  } else if (const std::optional<std::string> recipient = text_of(event, "recipient")) {
    if (const std::optional<orvex_agents::Instance> agent = host.resolve(*recipient)) {
      host.continuity_settled(agent->name, event);
    }
  }

  if (state == "failed" || state == "dropped") {
    host.awaiting_forget_event(*id);
    host.mail_settled_unsuccessfully(event, state);
  }
}

void settled(DeliveryHost& host, const Value& event) {
  const std::optional<std::string> id = text_of(event, "id");
  if (!id) return;
  for (const NewDelivery& row : settlement_entries(host, event, history_of(host, *id))) record(host, row);
  after_settled(host, event);
}

void replied(DeliveryHost& host, std::string_view answered_id, const Value& reply) {
  const std::optional<std::string> reply_id = text_of(reply, "id");
  if (!reply_id) return;
  const std::string sender = party_or_somebody(reply, "sender");
  note(host, answered_id, DeliveryStage::Replied, Disposition::Recorded, std::nullopt, std::nullopt,
       fmt::format("{} answered this with {}", sender, *reply_id));

  const auto store = store_of(host);
  if (!store) return;
  auto answered = store->inbox_event(answered_id);
  if (!answered || !answered->has_value() || (*answered)->state.is_terminal()) return;
  const InboxEvent& message = **answered;
  const std::string reply_sender = text_of(reply, "sender").value_or("");
  const std::string reply_recipient = text_of(reply, "recipient").value_or("");
  if (!orvex_agents::same_party(host, message.recipient, reply_sender) ||
      !orvex_agents::same_party(host, message.sender, reply_recipient)) {
    return;
  }
  auto settled = host.inbox_settle(answered_id, InboxState(InboxState::Done).word(),
                                   fmt::format("answered by {} in {}", sender, *reply_id), std::nullopt);
  if (settled) host.awaiting_forget_event(answered_id);
}

// ---- start-up housekeeping ----

std::uint64_t retire_stale_backlog(DeliveryHost& host) {
  const orvex_clock::WallTime cutoff = host.clock().now() - kStaleAfter;
  const auto hours = kStaleAfter.count();
  return retire(
      host,
      [&](const rurodi::store::Store&, const InboxEvent& event) -> std::optional<SetAside> {
        // Instants, not texts: stamps written with another offset or precision sort differently.
        const std::optional<orvex_clock::WallTime> created = orvex_clock::read_rfc3339(event.created_at);
        if (!created || *created >= cutoff) return std::nullopt;
        return SetAside{
            .reason = fmt::format("waited more than {}h without being delivered; set aside rather than typed into a "
                                  "session it is no longer about",
                                  hours),
            .note = fmt::format("{} → {}: waiting since {}, set aside instead of delivered", or_somebody(event.sender),
                                or_somebody(event.recipient), event.created_at)};
      },
      fmt::format("waiting over {}h", hours));
}

std::uint64_t retire_replayed_backlog(DeliveryHost& host) {
  return retire(
      host,
      [](const rurodi::store::Store& store, const InboxEvent& event) -> std::optional<SetAside> {
        const std::uint64_t handed = store.delivery_count(event.id).value_or(0);
        if (handed < kReplayedHandoffs) return std::nullopt;
        return SetAside{
            .reason = fmt::format("handed to {} {} times without ever being settled; set aside rather than delivered "
                                  "again",
                                  or_somebody(event.recipient), handed),
            .note = fmt::format(
                "{} → {}: {} hand-overs on the record, none of them accepted — set aside instead of handed over again",
                or_somebody(event.sender), or_somebody(event.recipient), handed)};
      },
      fmt::format("that had been handed over {} times or more without being accepted", kReplayedHandoffs));
}

}  // namespace delivery
}  // namespace orvex_delivery
