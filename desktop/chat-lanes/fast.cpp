#include "desktop/chat-lanes/fast.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "desktop/chat/turn.h"
#include "libs/platform/log/log.h"

namespace orvex_chat_lanes::lanes::fast {
namespace {

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::fast";

namespace stamp = orvex_chat::chat::stamp;
using orvex_json::Object;
using orvex_json::Value;

}  // namespace

stamp::Stamp heard_stamp(std::uint8_t kind, std::string_view text, bool voice,
                         const orvex_desktop_permissions::provenance::Origin& origin) {
  switch (kind) {
    case static_cast<std::uint8_t>(Kind::person):
      if (text == kUserDone || text == kUserDoneFinal) return stamp::Stamp::runtime(origin);
      return stamp::Stamp::person(voice ? stamp::Surface::Voice : stamp::Surface::Chat);
    case static_cast<std::uint8_t>(Kind::command_port):
      return stamp::Stamp::command_port();
    case static_cast<std::uint8_t>(Kind::wake):
      return stamp::Stamp{.origin = origin,
                          .trust = stamp::Trust::Outside,
                          .role = stamp::Role::Notice,
                          .actor = stamp::Actor::Workbench};
    default:
      return stamp::Stamp::on_behalf(stamp::Actor::Subagent, origin);
  }
}

void note_coverage(core::LanesCore& core, orvex_telemetry::latency::Timeline& timeline,
                   const orvex_chat::chat::coverage::Planned& coverage, const orvex_chat::chat::rolling::Reserve& reserve,
                   std::uint64_t attempt) {
  if (attempt != 0) return;
  timeline.fact("historyHeldForCoverage", Value(coverage.held_for_coverage));
  timeline.fact("historyUncoveredTokens", Value(coverage.uncovered_tokens));
  timeline.fact("reserve", reserve.to_json());
  const auto report = [&] {
    return Value(Object{{"uncoveredTokens", coverage.uncovered_tokens},
                        {"held", coverage.held_for_coverage},
                        {"overflow", coverage.lost ? Value(orvex_json::Array{Value(coverage.lost->start),
                                                                            Value(coverage.lost->end)})
                                                   : Value()}});
  };
  if (coverage.observer_backpressure) {
    timeline.fact("observerBackpressure", Value(true));
    core.trace("observer", "backpressure", report());
  }
  if (coverage.lost) core.trace("observer", "coverage_overflow", report());
}

void keep_started(orvex_telemetry::latency::Timeline& timeline, std::string_view mode, std::uint64_t attempt,
                  std::string_view why) {
  timeline.mark_with("model.degenerate",
                     Value(Object{{"step", attempt}, {"mode", std::string(mode)}, {"why", std::string(why)}, {"kept", true}}));
  timeline.fact("handoffKept", Value(std::string(why)));
  ORVEX_LOG_WARN(kTarget, "lanes: the reply from {} failed ({}) after starting a task; filed as far as that task and "
                          "not asked again",
                 mode, why);
}

std::optional<Value> failed_reply(core::LanesCore& core, orvex_telemetry::latency::Timeline& timeline,
                                  std::string_view mode, std::uint64_t attempt, std::string_view why) {
  timeline.mark_with("model.degenerate",
                     Value(Object{{"step", attempt}, {"mode", std::string(mode)}, {"why", std::string(why)}}));
  if (attempt == 0) {
    ORVEX_LOG_WARN(kTarget, "lanes: the fast model {} failed the protocol ({}); asking the main model", mode, why);
    timeline.fact("fastRetried", Value(std::string(why)));
    return std::nullopt;
  }
  ORVEX_LOG_WARN(kTarget, "lanes: the main model {} failed the protocol too ({}); the turn failed", mode, why);
  const std::string text = fmt::format("the model's reply was not usable: {}", why);
  return orvex_chat::chat::turn::failed_with_mark(core, {}, attempt, false, text, "[" + text + "]");
}

}  // namespace orvex_chat_lanes::lanes::fast
