// Filing the fast model's reply: its protocol elements read into what the reply does, line by
// line, before the lines are carried out and filed as the one assistant message of the turn.
//
// Log target "orvex_chat_lanes::lanes::fast".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/fast_handoff.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat/stamp.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/shared/protocol/protocol.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::fast {

// One thing the reply does, its texts trimmed.
struct Say {
  std::string text{};
  friend bool operator==(const Say&, const Say&) = default;
};
struct Persona {
  std::string name{};
  friend bool operator==(const Persona&, const Persona&) = default;
};
struct Run {
  std::string script{};
  friend bool operator==(const Run&, const Run&) = default;
};
struct Cancel {
  std::string id{};
  friend bool operator==(const Cancel&, const Cancel&) = default;
};
struct TaskLine {
  std::string text{};
  std::optional<std::string> id{};     // as written; kept only when not blank
  std::optional<std::string> title{};  // as written
  friend bool operator==(const TaskLine&, const TaskLine&) = default;
};
using Line = std::variant<Say, Persona, Run, Cancel, TaskLine>;

// The reply read.
struct Decided {
  std::vector<Line> lines{};
  std::optional<std::string> persona{};  // the last persona the reply named, trimmed
  bool wait = false;                     // the reading ended at a <wait/>
  std::uint64_t dropped = 0;             // says dropped because they came after a hand-off
  bool sleep = false;                    // the reply held <sleep/>
  friend bool operator==(const Decided&, const Decided&) = default;
};

// Reads the elements in order, up to a <stop/> or a <wait/>. A say after a run or a task (a
// hand-off) is dropped and counted; blank says, runs and tasks are skipped; results, loads,
// progress notes, reports and stray text are not the reply's doing.
Decided decide(std::span<const orvex_desktop_protocol::protocol::Element> elements);

// What the filing needs of its turn.
struct Filing {
  std::shared_ptr<core::LanesCore> core{};
  registry::Registry* registry = nullptr;
  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline{};
  orvex_desktop_permissions::provenance::Origin origin{};
  std::uint8_t kind = 0;  // the turn kind: 0 person, 1 command port, 2 wake, 3 workbench
  bool voice = false;
  std::uint8_t live = 0;  // 0 no live chat, 1 live chat, 2 live chat with viewer effects
  std::uint64_t turn = 1;
  std::uint64_t turn_limit = 1;
  bool at_limit = false;
  std::uint64_t step = 0;  // the attempt whose reply is filed: 0 the fast model, 1 the main model
  orvex_chat::chat::stamp::Stamp assistant_stamp{};
  orvex_chat::chat::stamp::Stamp runtime_stamp{};
  std::optional<std::string> request{};  // the person's request that new tasks carry
  std::uint64_t turn_start_ms = 0;
  bool user_done_final = false;
  // Usage of the turn's model calls.
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t last_input_tokens = 0;
  std::uint64_t context_limit = 0;
  std::vector<std::pair<std::string, std::uint64_t>> sections{};  // the request's sections and their tokens
};

// The text a viewer's task is given before the viewer's request.
inline constexpr std::string_view kViewerTask =
    "A viewer's request on the stream. Do the one effect asked for, in one run, and report: only confetti, a Restream "
    "celebration or the music (wm.apps[\"epidemic-sound\"]) are allowed, and any other call is refused before it runs. "
    "The chat itself is already answered and handled — do not read or settle the inbox, or anyone's memory.\n\n";

// Carries the reply's lines out and files them as the turn's one assistant message: answers and
// steers running tasks, starts new tasks and quick actions (or files those the stream already
// started), carries out finding promotions, honours <sleep/>, <persona> and <wait/>, records the
// usage, and answers the turn's JSON.
orvex_json::Value file(std::span<const orvex_desktop_protocol::protocol::Element> elements,
                       fast_handoff::Early& early, const Filing& filing);

}  // namespace orvex_chat_lanes::lanes::fast
