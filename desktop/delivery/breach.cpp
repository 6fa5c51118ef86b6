#include "desktop/delivery/breach.h"

#include "libs/platform/json/codec.h"

namespace orvex_delivery::breach {

namespace {

using lifecycle::MessageStage;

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
  }
  return "";
}

bool told(Kind kind) noexcept {
  return kind == Kind::Wake || kind == Kind::AcceptanceCeiling || kind == Kind::Reply ||
         kind == Kind::TerminalFailure;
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
