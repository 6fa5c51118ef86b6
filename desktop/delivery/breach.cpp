#include "desktop/delivery/breach.h"

#include <fmt/format.h>

#include <utility>

#include "desktop/delivery/delivery.h"
#include "desktop/delivery/relay_thread.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/post.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"

namespace orvex_delivery::breach {

namespace {

using lifecycle::MessageStage;
using orvex_json::Object;
using orvex_json::Value;
using orvex_json::to_value;
using rurodi_inbox::inbox::MessageRecord;

constexpr std::string_view kKeyPrefix = "breach:";

constexpr std::string_view kListNote =
    "Every entry names the bound it broke and whether the message is still recoverable. A recoverable breach is "
    "late, not lost — it is still durable and can still be delivered, accepted or answered.";

std::string_view recoverability(Kind kind) {
  return recoverable(kind)
             ? "This is late, not lost: the message is still durable and can still be delivered, accepted or answered."
             : "This one is terminal. Nothing further will happen to it on its own.";
}

// Whole seconds, the fraction dropped: "125s"; "—" without a value.
std::string seconds_text(const std::optional<std::int64_t>& ms) {
  return ms ? fmt::format("{}s", *ms / 1000) : std::string("—");
}

std::string alert_body(const MessageRecord& record, const Found& found) {
  const std::string bound = found.bound ? seconds_text(found.bound) : "no bound; this is a state, not an interval";
  return fmt::format(
      "{} → {}: {}.\n\nMeasured {} against {}. {}\n\nMessage {}. The whole reading is `wm.agents.status({{ id: "
      "\"{}\" }})`; every step it took is `wm.inbox.lifecycle({{ id: \"{}\" }})`.",
      record.sender, record.recipient, means(found.kind), seconds_text(found.measured), bound,
      recoverability(found.kind), record.id, record.id, record.id);
}

// Composes the console alert of one told breach and posts it as the system; true when posted.
bool tell(env::DeliveryHost& host, const MessageRecord& record, const Found& found, std::string dedupe_key) {
  Object payload;
  payload.reserve(5);
  payload.push_back("breach", found.to_json());
  payload.push_back("messageId", record.id);
  payload.push_back("from", record.sender);
  payload.push_back("to", record.recipient);
  payload.push_back("workspaceId", record.workspace_id);

  Object alert;
  alert.reserve(9);
  alert.push_back("kind", "alert");
  alert.push_back("to", "console");
  alert.push_back("wake", false);
  alert.push_back("hops", std::int64_t{8});
  alert.push_back("subject", fmt::format("delivery {} — {} → {}", name(found.kind), record.sender, record.recipient));
  alert.push_back("body", alert_body(record, found));
  alert.push_back("payload", Value(std::move(payload)));
  alert.push_back("dedupeKey", std::move(dedupe_key));
  alert.push_back("workspaceId", record.workspace_id);
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::post::PostArgs>(Value(std::move(alert)));
  if (!decoded) return false;
  return host.inbox_post("system", *decoded, std::nullopt).has_value();
}

std::vector<Found> findings(env::DeliveryHost& host, const MessageRecord& record, std::string_view now) {
  const lifecycle::MessageReading reading = lifecycle::reading(host, record, now);
  return classify(reading.stage, reading.latency, reading.internal, reading.receipted, reading.expectation);
}

Announced& announced(env::DeliveryHost& host) { return host.delivery_state().announced.get(); }

}  // namespace

std::string_view name(Kind kind) noexcept {
  switch (kind) {
    case Kind::Handoff:
      return "handoff";
    case Kind::Wake:
      return "wake";
    case Kind::Acceptance:
      return "acceptance";
    case Kind::AcceptanceCeiling:
      return "acceptanceCeiling";
    case Kind::Reply:
      return "reply";
    case Kind::TerminalFailure:
      return "terminalFailure";
    case Kind::ThreadBudget:
      return "threadBudget";
  }
  return "";
}

std::string_view means(Kind kind) noexcept {
  switch (kind) {
    case Kind::Handoff:
      return "recording it and handing it to a live handler took longer than the send path costs, so the sweeper "
             "did the handing over. The message arrived; what was slow is the route it took";
    case Kind::Wake:
      return "starting the recipient took longer than a cold start costs, or the attempts were spent without one "
             "starting. The message is still queued and still durable";
    case Kind::Acceptance:
      return "the window did not take the instruction in the time an idle one takes. Usually an agent that was "
             "mid-turn, which is the system working — the ceiling below is the one that is not";
    case Kind::AcceptanceCeiling:
      return "handed over and not accepted for longer than an agent could plausibly be mid-turn. Waiting is no "
             "longer what is happening and the window needs a look";
    case Kind::Reply:
      return "taken into the agent's conversation and unanswered for longer than delivery itself would hold a "
             "message. The agent may still be working; nothing has told whoever asked";
    case Kind::TerminalFailure:
      return "settled unsuccessfully. It will not be delivered again, and nobody is going to read it unless it is "
             "sent afresh";
    case Kind::ThreadBudget:
      return "a thread carried every message it may, so further sends in it are refused. Usually agents forwarding "
             "each message to several others; the counts say who. One alert per thread is in the console's "
             "mailbox, and releasing it extends the thread";
  }
  return "";
}

bool told(Kind kind) noexcept {
  return kind == Kind::Wake || kind == Kind::AcceptanceCeiling || kind == Kind::Reply ||
         kind == Kind::TerminalFailure || kind == Kind::ThreadBudget;
}

bool recoverable(Kind kind) noexcept { return kind != Kind::TerminalFailure; }

orvex_json::Value Found::to_json() const {
  orvex_json::Object out;
  out.reserve(7);
  out.push_back("kind", name(kind));
  out.push_back("measured", orvex_json::to_value(measured));
  out.push_back("boundMs", orvex_json::to_value(bound));
  out.push_back("recoverable", recoverable(kind));
  out.push_back("told", told(kind));
  out.push_back("means", means(kind));
  out.push_back("replyExpected", expectation.to_json());
  return out;
}

std::vector<Found> classify(MessageStage stage, const lifecycle::Latency& latency, bool internal, bool receipted,
                            const orvex_wm_types::reply_expected::Expectation& expectation) {
  std::vector<Found> found;
  const auto add = [&](Kind kind, std::optional<std::int64_t> measured, std::optional<std::int64_t> bound) {
    found.push_back(Found{.measured = measured, .bound = bound, .expectation = expectation, .kind = kind});
  };
  // Over the bound: the value is measured against it.
  const auto over = [&](Kind kind, const std::optional<std::int64_t>& measured, std::int64_t bound) {
    if (measured && *measured > bound) add(kind, measured, bound);
  };

  if (stage == MessageStage::Failed) add(Kind::TerminalFailure, std::nullopt, std::nullopt);
  // The console, the system and tasks read their mail on their next turn: no other bound applies.
  if (internal) return found;

  over(Kind::Handoff, latency.recorded_to_handoff_ms, lifecycle::kHandoffMs);
  over(Kind::Wake, latency.wake_ms, lifecycle::kWakeMs);
  if (stage == MessageStage::WakeFailed) add(Kind::Wake, latency.age_ms, std::nullopt);
  // An acceptance inferred from the settlement is only an upper bound: it proves no slowness.
  if (receipted) {
    over(Kind::Acceptance, latency.handoff_to_acceptance_ms, lifecycle::kAcceptanceMs);
    over(Kind::AcceptanceCeiling, latency.handoff_to_acceptance_ms, lifecycle::kBusyAcceptanceCeilingMs);
  }
  if (lifecycle::is_before_acceptance(stage)) over(Kind::AcceptanceCeiling, latency.age_ms, lifecycle::kBusyAcceptanceCeilingMs);
  if (expectation.value) {
    std::optional<std::int64_t> waited = latency.total_to_reply_ms;
    if (!waited && (stage == MessageStage::Accepted || stage == MessageStage::Processing)) waited = latency.age_ms;
    over(Kind::Reply, waited, kReplyMs);
  }
  return found;
}

orvex_json::Value to_json(const std::vector<Found>& found) {
  orvex_json::Array out;
  out.reserve(found.size());
  for (const Found& one : found) out.push_back(one.to_json());
  return out;
}

}  // namespace orvex_delivery::breach

namespace orvex_delivery::breach {

bool Announced::insert(std::string key) {
  std::lock_guard lock(mu_);
  return keys_.insert(std::move(key)).second;
}

void Announced::keep_messages(const std::set<std::string, std::less<>>& ids) {
  std::lock_guard lock(mu_);
  std::erase_if(keys_, [&](const std::string& key) {
    if (!key.starts_with(kKeyPrefix)) return true;
    const std::string_view rest = std::string_view(key).substr(kKeyPrefix.size());
    const std::size_t colon = rest.rfind(':');
    return colon == std::string_view::npos || !ids.contains(rest.substr(0, colon));
  });
}

std::size_t Announced::size() const {
  std::lock_guard lock(mu_);
  return keys_.size();
}

std::string key(std::string_view message_id, Kind kind) {
  return fmt::format("{}{}:{}", kKeyPrefix, message_id, name(kind));
}

std::uint64_t sweep(env::DeliveryHost& host) {
  auto store = host.task_db();
  if (!store) return 0;
  auto records = (*store)->message_records(std::nullopt, std::nullopt, kScanned, 0);
  if (!records) return 0;

  const orvex_clock::WallTime now = host.clock().now();
  const std::string now_text = orvex_clock::utc_fraction_text(now, "Z");
  // The store's own stamp form, so that the texts compare as the times do.
  const std::string cutoff = orvex_clock::utc_fraction_text(now - kSweepWindow, "+00:00");

  std::set<std::string, std::less<>> ids;
  for (const MessageRecord& record : *records) ids.insert(record.id);
  announced(host).keep_messages(ids);

  std::uint64_t posted = 0;
  for (const MessageRecord& record : *records) {
    if (record.created_at < cutoff) continue;
    for (const Found& found : findings(host, record, now_text)) {
      if (posted >= kAlertsPerSweep) return posted;
      if (!told(found.kind)) continue;
      std::string announce = key(record.id, found.kind);
      // The insert decides: each key leads to one alert at most, and a lost one is not retried.
      if (!announced(host).insert(announce)) continue;
      if (tell(host, record, found, std::move(announce))) ++posted;
    }
    if (posted >= kAlertsPerSweep) break;
  }
  return posted;
}

std::expected<Value, orvex_wm_types::error::ApiError> list(env::DeliveryHost& host,
                                                          const std::optional<std::string>& workspace_id) {
  auto store = host.task_db();
  if (!store) return std::unexpected(std::move(store.error()));
  auto records = (*store)->message_records(std::nullopt, workspace_id, kScanned, 0);
  if (!records) return std::unexpected(lifecycle::store_error(records.error()));

  const std::string now = orvex_clock::utc_fraction_text(host.clock().now(), "Z");
  orvex_json::Array messages;
  for (const MessageRecord& record : *records) {
    const std::vector<Found> found = findings(host, record, now);
    if (found.empty()) continue;
    const bool lost = std::ranges::any_of(found, [](const Found& f) { return !recoverable(f.kind); });
    Object entry;
    entry.reserve(9);
    entry.push_back("id", record.id);
    entry.push_back("from", record.sender);
    entry.push_back("to", record.recipient);
    entry.push_back("subject", to_value(record.subject));
    entry.push_back("workspaceId", record.workspace_id);
    entry.push_back("state", record.state.word());
    entry.push_back("recordedAt", record.created_at);
    entry.push_back("breaches", to_json(found));
    entry.push_back("recoverable", !lost);
    messages.push_back(Value(std::move(entry)));
  }

  orvex_json::Array threads;
  for (const relay::thread::ThreadRefusal& refusal : host.delivery_state().thread_refusals.get().all()) {
    threads.push_back(relay::thread::row(host, refusal));
  }

  Object bounds;
  bounds.reserve(6);
  bounds.push_back("handoffMs", lifecycle::kHandoffMs);
  bounds.push_back("wakeMs", lifecycle::kWakeMs);
  bounds.push_back("acceptanceMs", lifecycle::kAcceptanceMs);
  bounds.push_back("busyAcceptanceCeilingMs", lifecycle::kBusyAcceptanceCeilingMs);
  bounds.push_back("replyMs", kReplyMs);
  bounds.push_back("threadSendCap", kThreadSendCap);

  const std::uint64_t scanned = records->size();
  const std::uint64_t breached = messages.size();
  Object out;
  out.reserve(8);
  out.push_back("workspaceId", to_value(workspace_id));
  out.push_back("scanned", scanned);
  out.push_back("breached", breached);
  out.push_back("messages", Value(std::move(messages)));
  out.push_back("announced", static_cast<std::uint64_t>(announced(host).size()));
  out.push_back("threads", Value(std::move(threads)));
  out.push_back("bounds", Value(std::move(bounds)));
  out.push_back("note", kListNote);
  return Value(std::move(out));
}

std::expected<Value, orvex_wm_types::error::ApiError> command(env::DeliveryHost& host, Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::inbox::BreachesArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::optional<std::string> workspace = std::move(decoded->workspace_id);
  if (workspace == "*") workspace.reset();
  return list(host, workspace);
}

}  // namespace orvex_delivery::breach
