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

#include "desktop/shared/protocol/protocol.h"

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

}  // namespace orvex_chat_lanes::lanes::fast
