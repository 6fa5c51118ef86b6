#include "desktop/delivery/lifecycle.h"
#include "desktop/delivery/relay_thread.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "desktop/delivery/breach.h"
#include "desktop/delivery/delivery.h"
#include "desktop/telemetry/latency_stats.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"

namespace orvex_delivery {

namespace lifecycle {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using rurodi_inbox::inbox::Delivery;
using rurodi_inbox::inbox::DeliveryStage;
using rurodi_inbox::inbox::Disposition;
using rurodi_inbox::inbox::InboxEvent;
using rurodi_inbox::inbox::InboxState;
using rurodi_inbox::inbox::MessageRecord;
using orvex_json::to_value;
namespace code = orvex_wm_types::error::code;

constexpr std::uint32_t kMetricsLimit = 200;

std::string now_text(DeliveryHost& host) { return orvex_clock::utc_fraction_text(host.clock().now(), "Z"); }

// A holder has it now, or an agent still owes an answer to it.
bool outstanding(DeliveryHost& host, std::string_view id) {
  return host.delivery_state().deliveries.holder(id).has_value() || host.awaiting_is_owed(id).has_value();
}

// The stage from the event's state and its stage times. `told` says whether anything at all was
// recorded about the message beyond the event row.
MessageStage stage_of(InboxState state, const Dates& dates, bool told, bool held_or_owed) {
  switch (state.value) {
    case InboxState::Pending:
    case InboxState::Deferred:
      if (!dates.wake_requested) return told ? MessageStage::Queued : MessageStage::Recorded;
      // Stamps are only compared here, so as texts.
      if (!dates.wake_failed || (dates.wake_started && *dates.wake_failed < *dates.wake_started)) {
        return dates.wake_started ? MessageStage::WakeStarted : MessageStage::WakeRequested;
      }
      return MessageStage::WakeFailed;
    case InboxState::Claimed:
      return MessageStage::HandedOver;
    case InboxState::Done:
      if (dates.replied) return MessageStage::Replied;
      return held_or_owed ? MessageStage::Processing : MessageStage::Accepted;
    case InboxState::Failed:
      return MessageStage::Failed;
    case InboxState::Dropped:
      return MessageStage::Dropped;
  }
  return MessageStage::Queued;
}

Dates dates_of(const InboxEvent& event, const std::vector<Delivery>& history) {
  Dates dates{.recorded = event.created_at};
  bool posted = false;
  for (const Delivery& row : history) {
    switch (row.stage.value) {
      case DeliveryStage::Posted:
        if (!posted) dates.recorded = row.at;
        posted = true;
        break;
      case DeliveryStage::WakeRequested:
        if (!dates.wake_requested) dates.wake_requested = row.at;
        break;
      case DeliveryStage::WakeStarted:
        dates.wake_started = row.at;
        break;
      case DeliveryStage::WakeFailed:
        dates.wake_failed = row.at;
        break;
      case DeliveryStage::Handoff:
        dates.handed_over = row.at;
        break;
      case DeliveryStage::Accepted:
        dates.accepted = row.at;
        dates.receipted = true;
        break;
      case DeliveryStage::Replied:
        if (!dates.replied) dates.replied = row.at;
        break;
      default:
        break;
    }
  }
  if (!dates.receipted && event.state == InboxState::Done) dates.accepted = event.updated_at;
  return dates;
}

std::uint64_t count_stage(const std::vector<Delivery>& history, DeliveryStage stage) {
  return static_cast<std::uint64_t>(std::ranges::count(history, stage, &Delivery::stage));
}

const Delivery* last_of(const std::vector<Delivery>& history, DeliveryStage stage) {
  const auto found = std::ranges::find(history.rbegin(), history.rend(), stage, &Delivery::stage);
  return found == history.rend() ? nullptr : &*found;
}

Value target_of(DeliveryHost& host, const InboxEvent& event, const Delivery* handoff) {
  const std::optional<orvex_agents::Instance> instance = host.resolve(event.recipient);
  Object out;
  out.reserve(6);
  out.push_back("address", instance ? Value(instance->name) : Value());
  if (instance) {
    out.push_back("windowId", instance->window_id);
  } else {
    out.push_back("windowId", handoff ? to_value(handoff->window_id) : Value());
  }
  out.push_back("workspaceId", instance ? to_value(host.workspace_of_window(instance->window_id)) : Value());
  out.push_back("handler", handoff ? to_value(handoff->handler) : Value());
  out.push_back("handlerRun", handoff ? to_value(handoff->handler_run) : Value());
  out.push_back("live", serving(host, event.recipient));
  return out;
}

Value stages_of(const InboxEvent& event, const Dates& dates) {
  Object out;
  out.push_back("recorded", dates.recorded);
  const auto known = [&](std::string_view key, const std::optional<std::string>& at) {
    if (at) out.push_back(std::string(key), *at);
  };
  known("wakeRequested", dates.wake_requested);
  known("wakeStarted", dates.wake_started);
  known("wakeFailed", dates.wake_failed);
  known("handedOver", dates.handed_over);
  known("accepted", dates.accepted);
  known("replied", dates.replied);
  if (event.state == InboxState::Done || event.state == InboxState::Failed || event.state == InboxState::Dropped) {
    out.push_back("settled", event.updated_at);
  }
  return out;
}

Value wake_of(const InboxEvent& event, const std::vector<Delivery>& history) {
  const Delivery* failure = last_of(history, DeliveryStage::WakeFailed);
  Object out;
  out.reserve(5);
  out.push_back("requested", event.wake);
  out.push_back("attempts", count_stage(history, DeliveryStage::WakeRequested));
  out.push_back("started", count_stage(history, DeliveryStage::WakeStarted));
  out.push_back("failed", count_stage(history, DeliveryStage::WakeFailed));
  out.push_back("lastFailure", failure ? to_value(failure->note) : Value());
  return out;
}

// The deferral a pending or deferred message is under, or null.
Value deferred_of(const InboxEvent& event, const std::vector<Delivery>& history) {
  if (event.state != InboxState::Pending && event.state != InboxState::Deferred) return nullptr;
  const auto newest = std::ranges::find_if(history.rbegin(), history.rend(), [](const Delivery& row) {
    return row.stage == DeliveryStage::Deferred || row.stage == DeliveryStage::Handoff;
  });
  Object out;
  out.push_back("until", event.available_at);
  out.push_back("due", event.state == InboxState::Pending);
  if (newest != history.rend() && newest->stage == DeliveryStage::Deferred) {
    out.push_back("at", newest->at);
    out.push_back("by", to_value(newest->handler));
    out.push_back("handlerRun", to_value(newest->handler_run));
    out.push_back("note", to_value(newest->note));
    return out;
  }
  if (event.state == InboxState::Pending) return nullptr;
  return out;
}

Value within_of(const Latency& latency, MessageStage stage, bool receipted, bool internal_recipient) {
  Object out;
  if (latency.recorded_to_handoff_ms) out.push_back("handoff", *latency.recorded_to_handoff_ms <= kHandoffMs);
  if (latency.wake_ms) out.push_back("wake", *latency.wake_ms <= kWakeMs);
  if (const auto& accepted = latency.handoff_to_acceptance_ms) {
    // Without a receipt the interval runs to the settlement: only an upper bound, so no verdict.
    out.push_back("acceptance", receipted ? Value(*accepted <= kAcceptanceMs) : Value());
    out.push_back("acceptanceCeiling", receipted ? Value(*accepted <= kBusyAcceptanceCeilingMs) : Value());
  }
  if (is_before_acceptance(stage) && !internal_recipient && latency.age_ms) {
    out.push_back("overdue", *latency.age_ms > kBusyAcceptanceCeilingMs);
  }
  return out;
}

std::string note_of(MessageStage stage, const Value& deferred, const Latency& latency, bool live) {
  std::string text(meaning(stage));
  if (deferred.is_object()) {
    const std::string* until = deferred.string_at("until");
    const Value* due = deferred.find("due");
    text.append(". Its handler deferred it until ").append(until ? *until : "a later time");
    text.append(due != nullptr && due->is_bool() && due->as_bool()
                    ? "; that time has come and it is handed over again next"
                    : ", and is handed it again then");
  }
  if (stage == MessageStage::HandedOver) {
    if (latency.age_ms) {
      text.append(fmt::format(". Handed over {}s ago and not accepted yet", *latency.age_ms / 1000));
      text.append(*latency.age_ms > kBusyAcceptanceCeilingMs
                      ? ", which is past the ceiling for waiting out a turn — the window most likely needs a look"
                      : "; an agent mid-turn is typed into when the turn ends, up to ten minutes");
    }
    if (!live) {
      text.append(". Nothing is running for that address now, so its lease will be released and the message handed "
                  "over again");
    }
  }
  text.append(".");
  return text;
}

Value message_of(const InboxEvent& event) {
  Object out;
  out.reserve(11);
  out.push_back("from", event.sender);
  out.push_back("to", event.recipient);
  out.push_back("subject", to_value(event.subject));
  out.push_back("workspaceId", event.workspace_id);
  out.push_back("replyTo", to_value(event.reply_to));
  out.push_back("dedupeKey", to_value(event.dedupe_key));
  out.push_back("expectReply", to_value(event.expect_reply));
  out.push_back("state", event.state.word());
  out.push_back("bodyChars", static_cast<std::uint64_t>(orvex_json::utf8_length(event.body)));
  out.push_back("bodyComplete", true);
  out.push_back("bodyDelivery", "inline");
  return out;
}

// A duration for a summary list: left out when unknown, a negative one counted as 0.
void add_ms(std::vector<std::uint64_t>& list, std::optional<std::int64_t> ms) {
  if (ms) list.push_back(static_cast<std::uint64_t>(std::max<std::int64_t>(*ms, 0)));
}

}  // namespace

ApiError store_error(const rurodi_db::Error& error) { return ApiError(code::internal, "inbox: " + error.message); }

std::optional<std::int64_t> between(std::optional<std::string_view> from, std::optional<std::string_view> to) {
  if (!from || !to) return std::nullopt;
  const std::optional<orvex_clock::WallTime> start = orvex_clock::read_rfc3339(*from);
  if (!start) return std::nullopt;
  const std::optional<orvex_clock::WallTime> end = orvex_clock::read_rfc3339(*to);
  if (!end) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*end - *start).count();
}

Latency Latency::measure(const Dates& dates, std::string_view now, bool settled) {
  const std::optional<std::string>& wake_end =
      dates.handed_over ? dates.handed_over : dates.wake_failed ? dates.wake_failed : dates.wake_started;
  return Latency{
      .recorded_to_handoff_ms = between(dates.recorded, dates.handed_over),
      .wake_ms = between(dates.wake_requested, wake_end),
      .handoff_to_acceptance_ms = between(dates.handed_over, dates.accepted),
      .total_to_reply_ms = between(dates.recorded, dates.replied),
      .age_ms = settled ? std::nullopt : between(dates.recorded, now),
  };
}

Value Latency::to_json() const {
  Object out;
  const auto known = [&](std::string_view key, const std::optional<std::int64_t>& ms) {
    if (ms) out.push_back(std::string(key), *ms);
  };
  known("recordedToHandoffMs", recorded_to_handoff_ms);
  known("wakeMs", wake_ms);
  known("handoffToAcceptanceMs", handoff_to_acceptance_ms);
  known("totalToReplyMs", total_to_reply_ms);
  known("ageMs", age_ms);
  return out;
}

std::string_view word(MessageStage stage) noexcept {
  switch (stage) {
    case MessageStage::Recorded:
      return "recorded";
    case MessageStage::Queued:
      return "queued";
    case MessageStage::WakeRequested:
      return "wakeRequested";
    case MessageStage::WakeStarted:
      return "wakeStarted";
    case MessageStage::WakeFailed:
      return "wakeFailed";
    case MessageStage::HandedOver:
      return "handedOver";
    case MessageStage::Accepted:
      return "accepted";
    case MessageStage::Processing:
      return "processing";
    case MessageStage::Replied:
      return "replied";
    case MessageStage::Failed:
      return "failed";
    case MessageStage::Dropped:
      return "dropped";
  }
  return "";
}

std::string_view meaning(MessageStage stage) noexcept {
  switch (stage) {
    case MessageStage::Recorded:
      return "written down and durable; nothing has been told about it yet";
    case MessageStage::Queued:
      return "recorded and waiting: nothing is running to take it. It is not lost — it is handed over when the "
             "recipient next starts";
    case MessageStage::WakeRequested:
      return "recorded, and starting the recipient has been asked for";
    case MessageStage::WakeStarted:
      return "the recipient is being started for this message";
    case MessageStage::WakeFailed:
      return "the recipient could not be started, and the attempts are spent. The message is still queued and still "
             "durable; nobody is going to read it until something starts that agent";
    case MessageStage::HandedOver:
      return "an isolate running the recipient's window has it. This is NOT acceptance: the agent may be mid-turn, "
             "and the prompt is typed in when its window is free";
    case MessageStage::Accepted:
      return "the agent typed it in and receipted it. Nothing is outstanding against that agent, so it is not being "
             "worked on now — the window has most likely gone away";
    case MessageStage::Processing:
      return "the agent took it into its conversation and still owes an answer — it is being worked on";
    case MessageStage::Replied:
      return "answered; the reply is threaded onto it";
    case MessageStage::Failed:
      return "settled unsuccessfully, and it will not be delivered again";
    case MessageStage::Dropped:
      return "set aside deliberately; see the reason";
  }
  return "";
}

bool is_accepted(MessageStage stage) noexcept {
  return stage == MessageStage::Accepted || stage == MessageStage::Processing || stage == MessageStage::Replied;
}

bool is_terminal(MessageStage stage) noexcept {
  return stage == MessageStage::Replied || stage == MessageStage::Failed || stage == MessageStage::Dropped;
}

bool is_before_acceptance(MessageStage stage) noexcept { return !is_accepted(stage) && !is_terminal(stage); }

bool internal(std::string_view address) noexcept { return orvex_agents::internal_address(address); }

bool serving(DeliveryHost& host, std::string_view address) {
  if (internal(address)) return true;
  const std::optional<orvex_agents::Instance> instance = host.resolve(address);
  return instance && host.instance_for_window(instance->package_id, instance->window_id).has_value();
}

bool party_to(DeliveryHost& host, const orvex_wm_types::caller::Caller& caller, const InboxEvent& event) {
  using orvex_wm_types::caller::Caller;
  const auto sent_or_received = [&](std::string_view name) { return event.sender == name || event.recipient == name; };
  if (const auto* package = caller.get_if<Caller::Package>()) {
    if (sent_or_received(package->id)) return true;
    const std::optional<orvex_agents::Instance> agent = host.resolve(event.recipient);
    return agent && agent->package_id == package->id;
  }
  if (const auto* agent = caller.get_if<Caller::Agent>()) {
    return sent_or_received(agent->name) || event.recipient == agent->owner;
  }
  if (const auto* task = caller.get_if<Caller::Task>()) return sent_or_received("task:" + task->id);
  return true;  // the console, the system and command-port clients
}

Value describe(DeliveryHost& host, const InboxEvent& event, const std::vector<Delivery>& history) {
  const bool held_or_owed = outstanding(host, event.id);
  const Dates dates = dates_of(event, history);
  const MessageStage stage = stage_of(event.state, dates, !history.empty(), held_or_owed);
  const Latency latency = Latency::measure(dates, now_text(host), is_terminal(stage));
  const bool internal_recipient = internal(event.recipient);
  const Expectation expectation = orvex_wm_types::reply_expected::decide(event.sender, event.expect_reply);
  const Delivery* handoff = last_of(history, DeliveryStage::Handoff);

  Value target = target_of(host, event, handoff);
  const bool live = target.find("live")->as_bool();
  Value deferred = deferred_of(event, history);
  std::string note = note_of(stage, deferred, latency, live);

  Object out;
  out.reserve(22);
  out.push_back("id", event.id);
  out.push_back("stage", word(stage));
  out.push_back("accepted", is_accepted(stage));
  out.push_back("terminal", is_terminal(stage));
  out.push_back("outstanding", held_or_owed);
  out.push_back("means", meaning(stage));
  out.push_back("message", message_of(event));
  out.push_back("target", std::move(target));
  out.push_back("stages", stages_of(event, dates));
  out.push_back("latency", latency.to_json());
  out.push_back("wake", wake_of(event, history));
  out.push_back("deliveries", static_cast<std::uint64_t>(std::ranges::count_if(history, &Delivery::counted)));
  out.push_back("suppressed", static_cast<std::uint64_t>(std::ranges::count(
                                  history, Disposition(Disposition::DuplicateSuppressed), &Delivery::disposition)));
  out.push_back("replies", count_stage(history, DeliveryStage::Replied));
  out.push_back("deferred", std::move(deferred));
  out.push_back("outcome", to_value(event.outcome));
  out.push_back("reason", to_value(event.reason));
  out.push_back("within", within_of(latency, stage, dates.receipted, internal_recipient));
  out.push_back("breaches",
                breach::to_json(breach::classify(stage, latency, internal_recipient, dates.receipted, expectation)));
  out.push_back("replyExpected", expectation.to_json());
  out.push_back("note", std::move(note));
  return out;
}

std::expected<Value, ApiError> status(DeliveryHost& host, const orvex_wm_types::caller::Caller& caller,
                                      std::string_view id) {
  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto event = (*store)->inbox_event(id);
  if (!event) return std::unexpected(store_error(event.error()));
  // A message the caller may not see is answered exactly as one that does not exist.
  if (!event->has_value() || !party_to(host, caller, **event)) {
    return std::unexpected(ApiError(code::not_found, fmt::format("no message {}", id)));
  }
  auto history = (*store)->delivery_history(id);
  if (!history) return std::unexpected(store_error(history.error()));
  return describe(host, **event, *history);
}

std::optional<std::string> acceptance_of(const MessageRecord& record) {
  if (record.accepted_at) return record.accepted_at;
  if (record.state == InboxState::Done) return record.updated_at;
  return std::nullopt;
}

MessageReading reading(DeliveryHost& host, const MessageRecord& record) {
  return reading(host, record, now_text(host));
}

MessageReading reading(DeliveryHost& host, const MessageRecord& record, std::string_view now) {
  const Dates dates{.recorded = record.created_at,
                    .wake_requested = record.wake_requested_at,
                    .wake_started = record.wake_started_at,
                    .wake_failed = record.wake_failed_at,
                    .handed_over = record.handed_off_at,
                    .accepted = acceptance_of(record),
                    .replied = record.replied_at,
                    .receipted = record.accepted_at.has_value()};
  // Only a done message needs the holder or the owed answer to tell processing from accepted.
  const bool owed = record.state == InboxState::Done && !dates.replied && outstanding(host, record.id);
  const MessageStage stage = stage_of(record.state, dates, true, owed);
  return MessageReading{.latency = Latency::measure(dates, now, is_terminal(stage)),
                        .expectation = orvex_wm_types::reply_expected::decide(record.sender, record.expect_reply),
                        .internal = internal(record.recipient),
                        .receipted = dates.receipted,
                        .stage = stage};
}

std::expected<Value, ApiError> metrics(DeliveryHost& host, const std::optional<std::string>& workspace_id,
                                       std::optional<std::uint32_t> limit) {
  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto records = (*store)->message_records(std::nullopt, workspace_id, limit.value_or(kMetricsLimit), 0);
  if (!records) return std::unexpected(store_error(records.error()));

  std::vector<std::uint64_t> to_handoff, wake, to_acceptance, to_reply;
  std::uint64_t accepted = 0, over_target = 0, over_ceiling = 0, never_handed = 0;
  for (const MessageRecord& record : *records) {
    const std::optional<std::string> acceptance = acceptance_of(record);
    if (record.handed_off_at) {
      add_ms(to_handoff, between(record.created_at, record.handed_off_at));
    } else {
      ++never_handed;
    }
    add_ms(wake, between(record.wake_requested_at, record.handed_off_at ? record.handed_off_at : acceptance));
    if (const std::optional<std::int64_t> ms = between(record.handed_off_at, acceptance)) {
      ++accepted;
      add_ms(to_acceptance, ms);
      if (*ms > kAcceptanceMs) ++over_target;
      if (*ms > kBusyAcceptanceCeilingMs) ++over_ceiling;
    }
    if (record.replied_at) add_ms(to_reply, between(record.created_at, record.replied_at));
  }

  using orvex_telemetry::latency::distribution;
  Object targets{{"handoffMs", kHandoffMs},
                 {"acceptanceMs", kAcceptanceMs},
                 {"busyAcceptanceCeilingMs", kBusyAcceptanceCeilingMs},
                 {"wakeMs", kWakeMs}};
  const std::uint64_t read = records->size();
  Object out;
  out.reserve(12);
  out.push_back("messages", read);
  out.push_back("workspaceId", to_value(workspace_id));
  out.push_back("recordedToHandoff", distribution(std::move(to_handoff)));
  out.push_back("wake", distribution(std::move(wake)));
  out.push_back("handoffToAcceptance", distribution(std::move(to_acceptance)));
  out.push_back("totalToReply", distribution(std::move(to_reply)));
  out.push_back("targets", std::move(targets));
  out.push_back("accepted", accepted);
  out.push_back("overAcceptanceTarget", over_target);
  out.push_back("overBusyCeiling", over_ceiling);
  out.push_back("neverHandedOver", never_handed);
  out.push_back("note", fmt::format("Two populations, and they are three orders of magnitude apart: an idle agent "
                                    "accepts in about a second, one already running a turn is typed into when the "
                                    "turn ends. `overAcceptanceTarget` counts the second kind and is not by itself a "
                                    "fault; `overBusyCeiling` is. Over the last {} message(s).",
                                    read));
  return out;
}

}  // namespace lifecycle

namespace delivery {

namespace {

std::string verdict_of(const rurodi_inbox::inbox::Lifecycle& lifecycle) {
  const std::uint64_t handed = lifecycle.deliveries;
  if (handed == 0) return "never handed to a handler; it is waiting, or its recipient reads its own inbox";
  if (handed == 1) {
    if (lifecycle.suppressed == 0) return "handed over exactly once";
    return fmt::format("handed over exactly once; {} further handoff(s) refused because the handler already had it",
                       lifecycle.suppressed);
  }
  const auto deferred = std::ranges::count(lifecycle.history, Disposition(Disposition::AfterDefer),
                                           &rurodi_inbox::inbox::Delivery::disposition);
  if (deferred == 0) {
    return fmt::format("handed over {} times — every one after the first is explicit and attributed in the history "
                       "below",
                       handed);
  }
  return fmt::format("handed over {} times — {} of them because its handler deferred it and asked for it back; every "
                     "one is explicit and attributed in the history below",
                     handed, deferred);
}

}  // namespace

std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> lifecycle(DeliveryHost& host,
                                                                           std::string_view event_id) {
  using orvex_wm_types::error::ApiError;
  namespace code = orvex_wm_types::error::code;
  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto event = (*store)->inbox_event(event_id);
  if (!event) return std::unexpected(lifecycle::store_error(event.error()));
  if (!event->has_value()) return std::unexpected(ApiError(code::not_found, fmt::format("no inbox event {}", event_id)));
  auto read = (*store)->lifecycle(**event);
  if (!read) return std::unexpected(lifecycle::store_error(read.error()));

  orvex_json::Value out = orvex_json::to_value(*read);
  orvex_json::Object& object = out.as_object();
  const orvex_json::Value described = lifecycle::describe(host, read->event, read->history);
  for (const std::string_view key : {"stage", "accepted", "means", "latency", "within", "deferred"}) {
    if (const orvex_json::Value* value = described.find(key)) object.push_back(std::string(key), *value);
  }
  object.push_back("verdict", verdict_of(*read));
  object.push_back("outstanding", host.delivery_state().deliveries.holder(event_id).has_value());
  std::optional<orvex_json::Value> thread = relay::thread::usage(host, event_id);
  object.push_back("thread", thread ? *std::move(thread) : orvex_json::Value(nullptr));
  return out;
}

}  // namespace delivery
}  // namespace orvex_delivery
