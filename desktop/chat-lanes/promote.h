// Handing a finding of one task on to another task, or to the conversation with the person. The
// assistant asks for it with one `wm.tasks.promote({task, finding, to})` call as the whole script
// of a run block; the voice lane recognises the call here, carries it out and shows the outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/chat-lanes/checkpoint.h"
#include "desktop/shared/permissions/provenance.h"

namespace orvex_chat::core {
class ChatCore;
}

namespace orvex_chat_lanes::lanes::registry {
class Registry;
}

namespace orvex_chat_lanes::lanes::promote {

// A promotion asked for: each text trimmed and not empty.
struct Ask {
  std::string task;     // the task that holds the finding
  std::string finding;  // the finding's id
  std::string to;       // the receiving task, or "conversation"

  // `wm.tasks.promote({"task":…,"finding":…,"to":…})`.
  std::string script() const;
  friend bool operator==(const Ask&, const Ask&) = default;
};

// Who asks: the assistant's current behaviour, the turn's provenance and whether it serves a
// viewer of a live stream.
struct Caller {
  std::string by;
  orvex_desktop_permissions::provenance::Origin origin;
  bool viewer = false;
};

struct Outcome {
  std::variant<checkpoint::Promotion, std::string> value;  // the promotion, or why it was refused

  bool promoted() const { return std::holds_alternative<checkpoint::Promotion>(value); }
  // What the assistant sees: `<promote-refused …>reason</promote-refused>`, the promoted
  // element for the conversation, or `<promote-done …>Task tN has it now.</promote-done>`.
  std::string message(const Ask& ask) const;
};

// The ask of a script that is exactly one promotion call (optionally after "return" and "await",
// with trailing semicolons); none for anything else.
std::optional<Ask> parse(std::string_view script);

// Checks the ask, records the promotion on both tasks' rows and delivers it to the receiving
// task, which takes the source's and the turn's provenance as inputs of its own.
Outcome carry_out(orvex_chat::core::ChatCore& core, registry::Registry& registry, const Ask& ask,
                  const Caller& caller);

}  // namespace orvex_chat_lanes::lanes::promote
