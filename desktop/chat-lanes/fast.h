// The assistant's fast lane: the small steps of a turn that stamp what was heard, note how far the
// memory observer covers the request, and decide what an unusable reply makes of the turn.
//
// Log target "orvex_chat_lanes::lanes::fast".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat/coverage.h"
#include "desktop/chat/rolling.h"
#include "desktop/chat/stamp.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::fast {

// The kinds of turn: what started it.
enum class Kind : std::uint8_t { person = 0, command_port = 1, wake = 2, workbench = 3 };

// Whether a turn of that kind is the person's (typed, spoken or sent on the command port).
constexpr bool from_the_person(std::uint8_t kind) {
  return kind == static_cast<std::uint8_t>(Kind::person) || kind == static_cast<std::uint8_t>(Kind::command_port);
}

// The texts of the voice carry-on, which the person's side sends when speech ends.
inline constexpr std::string_view kUserDone = "<userDone />";
inline constexpr std::string_view kUserDoneFinal = "<userDone final=\"true\" />";

// The stamp of what the turn heard: the person on the surface used (a runtime note for the voice
// carry-on's texts), a command-port client, a wake notice of the origin, or a task's news made on
// behalf of the origin (kinds above 2).
orvex_chat::chat::stamp::Stamp heard_stamp(std::uint8_t kind, std::string_view text, bool voice,
                                           const orvex_desktop_permissions::provenance::Origin& origin);

// On the first attempt only: records how much history the coverage held back and what the memory
// observer has not noted, and traces back pressure and lost messages ("observer").
void note_coverage(core::LanesCore& core, orvex_telemetry::latency::Timeline& timeline,
                   const orvex_chat::chat::coverage::Planned& coverage, const orvex_chat::chat::rolling::Reserve& reserve,
                   std::uint64_t attempt);

// The reply is unusable but tasks already started from it: it is filed as far as the last of them.
void keep_started(orvex_telemetry::latency::Timeline& timeline, std::string_view mode, std::uint64_t attempt,
                  std::string_view why);

// The reply is unusable and nothing started from it: nothing on the first attempt (the main model
// is asked next), the failed turn's answer on the second.
std::optional<orvex_json::Value> failed_reply(core::LanesCore& core, orvex_telemetry::latency::Timeline& timeline,
                                              std::string_view mode, std::uint64_t attempt, std::string_view why);

}  // namespace orvex_chat_lanes::lanes::fast
