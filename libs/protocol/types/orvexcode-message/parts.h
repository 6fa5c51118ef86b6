// The parts of a stored session message: the pieces of text, reasoning, tool calls, files and
// bookkeeping markers of one turn, in order, and `MessageWithParts`, which joins a message
// (session_record.h) with them.
//
// `MessagePart` is a tagged variant of twelve payload records, tagged by "type" (written first,
// read at any position; "step-start" and "step-finish" carry a hyphen). Every payload opens with
// the part's identity: `id`, `session_id` and `message_id`, except the file part, whose `order`
// comes first. Optional keys are left out when absent and read as absent when missing or null;
// default keys are always written and take their default when missing (null is refused); unknown
// keys are skipped and so dropped on writing again. Every record is plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/part_base.h"
#include "libs/protocol/types/orvexcode-message/session_record.h"
#include "libs/protocol/types/orvexcode-message/tool_part.h"

namespace orvexcode_message::session_record {

// A piece of message text.
struct TextPart {
  std::string id;
  std::string session_id;
  std::string message_id;
  std::string text;
  std::optional<bool> synthetic;
  std::optional<bool> ignored;
  std::optional<PartTime> time;
  std::optional<orvex_json::Value> metadata;
  std::optional<std::uint32_t> order;  // the part's position among its message's parts

  // A new part of the message with a fresh part identity, started now, and none of the optional
  // fields but `time`.
  static TextPart create(std::string_view session_id, std::string_view message_id, std::string_view text);
  static TextPart create(std::string_view session_id, std::string_view message_id, std::string_view text,
                         const orvex_clock::Clock& clock);

  static auto json_record() {
    using orvex_json::field;
    using P = TextPart;
    return part_record<P>("TextPart", field("text", &P::text), field("synthetic", &P::synthetic),
                          field("ignored", &P::ignored), field("time", &P::time), field("metadata", &P::metadata),
                          field("order", &P::order));
  }
  // The metadata compares as a JSON value (orvex_json::same_json).
  friend bool operator==(const TextPart& a, const TextPart& b);
};

// A piece of reasoning text.
struct ReasoningPart {
  std::string id;
  std::string session_id;
  std::string message_id;
  std::string text;
  std::optional<PartTime> time;
  std::optional<std::uint32_t> order;

  static auto json_record() {
    using orvex_json::field;
    using P = ReasoningPart;
    return part_record<P>("ReasoningPart", field("text", &P::text), field("time", &P::time),
                          field("order", &P::order));
  }
  friend bool operator==(const ReasoningPart&, const ReasoningPart&) = default;
};

// Marks the start of a step.
struct StepStartPart {
  std::string id;
  std::string session_id;
  std::string message_id;

  static auto json_record() { return part_record<StepStartPart>("StepStartPart"); }
  friend bool operator==(const StepStartPart&, const StepStartPart&) = default;
};

// Marks the end of a step, with why it ended, its cost and token use.
struct StepFinishPart {
  std::string id;
  std::string session_id;
  std::string message_id;
  std::string reason;
  std::optional<std::string> snapshot;
  double cost = 0;
  TokenUsage tokens;

  static auto json_record() {
    using orvex_json::field;
    using P = StepFinishPart;
    return part_record<P>("StepFinishPart", field("reason", &P::reason), field("snapshot", &P::snapshot),
                          field("cost", &P::cost), field("tokens", &P::tokens));
  }
  friend bool operator==(const StepFinishPart&, const StepFinishPart&) = default;
};

// The five kinds that carry their identity and one text of their own.
struct SnapshotPart {
  std::string id;
  std::string session_id;
  std::string message_id;
  std::string snapshot;

  static auto json_record() {
    return part_record<SnapshotPart>("SnapshotPart", orvex_json::field("snapshot", &SnapshotPart::snapshot));
  }
  friend bool operator==(const SnapshotPart&, const SnapshotPart&) = default;
};

struct PatchPart {
  std::string id;
  std::string session_id;
  std::string message_id;
  std::string patch;

  static auto json_record() {
    return part_record<PatchPart>("PatchPart", orvex_json::field("patch", &PatchPart::patch));
  }
  friend bool operator==(const PatchPart&, const PatchPart&) = default;
};

// A subtask run in a session of its own.
struct SubtaskPart {
  std::string id;
  std::string session_id;
  std::string message_id;
  std::string subtask_session_id;  // the session in which the subtask runs

  static auto json_record() {
    return part_record<SubtaskPart>("SubtaskPart",
                                    orvex_json::field("subtask_session_id", &SubtaskPart::subtask_session_id));
  }
  friend bool operator==(const SubtaskPart&, const SubtaskPart&) = default;
};

struct AgentPart {
  std::string id;
  std::string session_id;
  std::string message_id;
  std::string agent;

  static auto json_record() {
    return part_record<AgentPart>("AgentPart", orvex_json::field("agent", &AgentPart::agent));
  }
  friend bool operator==(const AgentPart&, const AgentPart&) = default;
};

struct RetryPart {
  std::string id;
  std::string session_id;
  std::string message_id;
  std::string reason;

  static auto json_record() {
    return part_record<RetryPart>("RetryPart", orvex_json::field("reason", &RetryPart::reason));
  }
  friend bool operator==(const RetryPart&, const RetryPart&) = default;
};

// A compaction, with message counts (64-bit) and token counts (32-bit) before and after it.
struct CompactionPart {
  std::string id;
  std::string session_id;
  std::string message_id;
  std::string original_message_id;
  std::string compaction_type;
  std::uint64_t messages_before = 0;
  std::uint64_t messages_after = 0;
  std::uint32_t tokens_before = 0;
  std::uint32_t tokens_after = 0;
  std::optional<std::string> summary;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using P = CompactionPart;
    return part_record<P>("CompactionPart", field("original_message_id", &P::original_message_id, defaulted),
                          field("compaction_type", &P::compaction_type, defaulted),
                          field("messages_before", &P::messages_before, defaulted),
                          field("messages_after", &P::messages_after, defaulted),
                          field("tokens_before", &P::tokens_before, defaulted),
                          field("tokens_after", &P::tokens_after, defaulted), field("summary", &P::summary));
  }
  friend bool operator==(const CompactionPart&, const CompactionPart&) = default;
};

using MessagePart = std::variant<TextPart, ReasoningPart, ToolPart, FilePart, StepStartPart, StepFinishPart,
                                 SnapshotPart, PatchPart, SubtaskPart, AgentPart, RetryPart, CompactionPart>;

inline auto json_tagged(std::type_identity<MessagePart>) {
  using orvex_json::alternative;
  return orvex_json::tagged<MessagePart>(
      "MessagePart", "type", alternative<TextPart>("text"), alternative<ReasoningPart>("reasoning"),
      alternative<ToolPart>("tool"), alternative<FilePart>("file"), alternative<StepStartPart>("step-start"),
      alternative<StepFinishPart>("step-finish"), alternative<SnapshotPart>("snapshot"),
      alternative<PatchPart>("patch"), alternative<SubtaskPart>("subtask"), alternative<AgentPart>("agent"),
      alternative<RetryPart>("retry"), alternative<CompactionPart>("compaction"));
}

// The identity fields of a part of any kind, as views into it.
std::string_view part_id(const MessagePart& part) noexcept;
std::string_view part_session_id(const MessagePart& part) noexcept;
std::string_view part_message_id(const MessagePart& part) noexcept;

// One message of a session with its parts, in order. Both keys are required on reading.
struct MessageWithParts {
  Message message;
  std::vector<MessagePart> parts;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<MessageWithParts>("MessageWithParts", field("message", &MessageWithParts::message),
                                                field("parts", &MessageWithParts::parts));
  }
  friend bool operator==(const MessageWithParts&, const MessageWithParts&) = default;
};

}  // namespace orvexcode_message::session_record
