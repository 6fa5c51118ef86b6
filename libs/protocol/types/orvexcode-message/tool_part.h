// A tool call of an assistant turn, stored as the "tool" kind of a message's parts (parts.h) or on
// its own, without the "type" tag (a reader of that form skips a "type" key).
//
// The call's state is one of four, tagged by "status" (written first, read at any position); a
// state reads only its own keys and skips the others. `input` holds the call's arguments in every
// state. `title` and `metadata` are optional while running and required once completed, where a
// JSON null metadata is a value of its own and is written as null. The lifecycle snapshot is the
// call's progress in the tool protocol's words (orvexcode_protocol::update).
//
// Equality compares every field; JSON values compare as values (orvex_json::same_json), so key
// order in an object does not count and the integer 1 differs from 1.0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/part_base.h"
#include "libs/protocol/types/orvexcode-protocol/tool_protocol.h"

namespace orvexcode_message::session_record {

// The times of a tool call, in milliseconds since the Unix epoch.
struct ToolTime {
  std::int64_t start = 0;
  std::optional<std::int64_t> end;
  std::optional<std::int64_t> compacted;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolTime>("ToolTime", field("start", &ToolTime::start), field("end", &ToolTime::end),
                                        field("compacted", &ToolTime::compacted));
  }
  friend bool operator==(const ToolTime&, const ToolTime&) = default;
};

namespace tool_state {

struct Pending {
  orvex_json::Value input;
  std::string raw;  // the call's input as received

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Pending>("variant ToolState::Pending", field("input", &Pending::input),
                                       field("raw", &Pending::raw));
  }
  friend bool operator==(const Pending& a, const Pending& b);
};

struct Running {
  orvex_json::Value input;
  std::optional<std::string> title;
  std::optional<orvex_json::Value> metadata;
  ToolTime time;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Running>("variant ToolState::Running", field("input", &Running::input),
                                       field("title", &Running::title), field("metadata", &Running::metadata),
                                       field("time", &Running::time));
  }
  friend bool operator==(const Running& a, const Running& b);
};

struct Completed {
  orvex_json::Value input;
  std::string output;
  std::string title;
  orvex_json::Value metadata;  // required; JSON null is a value here
  ToolTime time;
  std::optional<std::vector<FilePart>> attachments;  // written without their "type" tag

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Completed>(
        "variant ToolState::Completed", field("input", &Completed::input), field("output", &Completed::output),
        field("title", &Completed::title), field("metadata", &Completed::metadata), field("time", &Completed::time),
        field("attachments", &Completed::attachments));
  }
  friend bool operator==(const Completed& a, const Completed& b);
};

struct Error {
  orvex_json::Value input;
  std::string error;
  std::optional<orvex_json::Value> metadata;
  ToolTime time;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Error>("variant ToolState::Error", field("input", &Error::input),
                                     field("error", &Error::error), field("metadata", &Error::metadata),
                                     field("time", &Error::time));
  }
  friend bool operator==(const Error& a, const Error& b);
};

}  // namespace tool_state

using ToolState = std::variant<tool_state::Pending, tool_state::Running, tool_state::Completed, tool_state::Error>;

namespace tool_state {
inline auto json_tagged(std::type_identity<ToolState>) {
  using orvex_json::alternative;
  return orvex_json::tagged<ToolState>("ToolState", "status", alternative<Pending>("pending"),
                                       alternative<Running>("running"), alternative<Completed>("completed"),
                                       alternative<Error>("error"));
}
}  // namespace tool_state

// The call's progress as the tool protocol sees it. Only `phase` is required; the byte counts and
// `input_complete` are always written and read as 0 and false when missing.
struct ToolLifecycleSnapshot {
  orvexcode_protocol::update::ToolLifecyclePhase phase = orvexcode_protocol::update::ToolLifecyclePhase::Detected;
  std::optional<std::string> tool_name;
  std::optional<std::string> description;
  std::optional<std::string> input;  // the call's input as text
  std::uint64_t input_bytes_received = 0;
  bool input_complete = false;
  std::optional<std::string> output;  // the call's output as text
  std::uint64_t output_bytes_received = 0;
  std::optional<orvexcode_protocol::update::ToolTerminalStatus> terminal_status;
  std::optional<orvex_json::Value> metadata;

  static auto json_record() {
    using orvex_json::field;
    using S = ToolLifecycleSnapshot;
    return orvex_json::record<S>(
        "ToolLifecycleSnapshot", field("phase", &S::phase), field("tool_name", &S::tool_name),
        field("description", &S::description), field("input", &S::input),
        field("input_bytes_received", &S::input_bytes_received, std::uint64_t{0}),
        field("input_complete", &S::input_complete, false), field("output", &S::output),
        field("output_bytes_received", &S::output_bytes_received, std::uint64_t{0}),
        field("terminal_status", &S::terminal_status), field("metadata", &S::metadata));
  }
  friend bool operator==(const ToolLifecycleSnapshot& a, const ToolLifecycleSnapshot& b);
};

// One tool call and its state.
struct ToolPart {
  std::string id;  // the part's identity
  std::string session_id;
  std::string message_id;
  std::string call_id;  // the identity of the tool call
  std::string tool;     // the tool's name
  ToolState state;
  std::optional<ToolLifecycleSnapshot> lifecycle;
  std::optional<orvex_json::Value> metadata;
  std::optional<std::uint32_t> order;  // the part's position among its message's parts

  static auto json_record() {
    using orvex_json::field;
    using P = ToolPart;
    return part_record<P>("ToolPart", field("call_id", &P::call_id), field("tool", &P::tool),
                          field("state", &P::state), field("lifecycle", &P::lifecycle),
                          field("metadata", &P::metadata), field("order", &P::order));
  }
  friend bool operator==(const ToolPart& a, const ToolPart& b);
};

}  // namespace orvexcode_message::session_record
