// The task engine's vocabulary shared by the engine, its store and its model providers: the
// conversation records and their JSON forms, the task, note-scope and authority words, the
// required-child record of a plan, and the stored context fact.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/json.h"

namespace rurodi_model::model {

// One tool call of an assistant turn: {"id", "name", "arguments"}, all required.
struct ToolCall {
  std::string id;
  std::string name;
  orvex_json::Value arguments;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

inline auto json_record(std::type_identity<ToolCall>) {
  using orvex_json::field;
  return orvex_json::record<ToolCall>("ToolCall", field("id", &ToolCall::id), field("name", &ToolCall::name),
                                      field("arguments", &ToolCall::arguments));
}

// The three kinds of a conversation turn. A Message's JSON form is one object tagged by "role",
// written first; the members of its kind follow in the order declared below.
struct UserMessage {
  std::string content;
  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};
struct AssistantMessage {
  std::optional<std::string> content;  // written as null when absent
  std::vector<ToolCall> tool_calls;    // required when reading (may be empty)
  friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};
struct ToolMessage {
  std::string tool_call_id;
  std::string name;
  orvex_json::Value content;  // the tool's result
  friend bool operator==(const ToolMessage&, const ToolMessage&) = default;
};
using Message = std::variant<UserMessage, AssistantMessage, ToolMessage>;

// Each kind is named as a variant of Message in the decoder's messages ("expected struct variant
// Message::User").
inline auto json_record(std::type_identity<UserMessage>) {
  using orvex_json::field;
  return orvex_json::record<UserMessage>("variant Message::User", field("content", &UserMessage::content));
}
inline auto json_record(std::type_identity<AssistantMessage>) {
  using orvex_json::field;
  return orvex_json::record<AssistantMessage>("variant Message::Assistant",
                                              field("content", &AssistantMessage::content).null_if_absent(),
                                              field("tool_calls", &AssistantMessage::tool_calls));
}
inline auto json_record(std::type_identity<ToolMessage>) {
  using orvex_json::field;
  return orvex_json::record<ToolMessage>("variant Message::Tool", field("tool_call_id", &ToolMessage::tool_call_id),
                                         field("name", &ToolMessage::name), field("content", &ToolMessage::content));
}
inline auto json_tagged(std::type_identity<Message>) {
  return orvex_json::tagged<Message>("Message", "role", orvex_json::alternative<UserMessage>("user"),
                                     orvex_json::alternative<AssistantMessage>("assistant"),
                                     orvex_json::alternative<ToolMessage>("tool"));
}

// A message's stored form (compact JSON) and reading it back; the decoder's messages name what
// was expected ("struct variant Message::User", "struct ToolCall", …).
std::string message_json(const Message& message);
std::expected<Message, orvex_json::Error> parse_message(std::string_view text);
orvex_json::Value message_value(const Message& message);

enum class TaskStatus : std::uint8_t { Queued, Running, Waiting, Completed, Blocked, Failed, Cancelled };
inline auto json_words(std::type_identity<TaskStatus>) {
  return orvex_json::words<TaskStatus>({{TaskStatus::Queued, "queued"},
                                        {TaskStatus::Running, "running"},
                                        {TaskStatus::Waiting, "waiting"},
                                        {TaskStatus::Completed, "completed"},
                                        {TaskStatus::Blocked, "blocked"},
                                        {TaskStatus::Failed, "failed"},
                                        {TaskStatus::Cancelled, "cancelled"}})
      .bare_only();
}
std::string_view to_text(TaskStatus status) noexcept;
// Exact words only; anything else fails with "unknown task status: " + the text.
std::expected<TaskStatus, std::string> parse_task_status(std::string_view text);

enum class TaskNoteScope : std::uint8_t { Subtree, Run };
inline auto json_words(std::type_identity<TaskNoteScope>) {
  return orvex_json::words<TaskNoteScope>({{TaskNoteScope::Subtree, "subtree"}, {TaskNoteScope::Run, "run"}})
      .bare_only();
}
std::string_view to_text(TaskNoteScope scope) noexcept;
// Fails with "unknown task note scope: " + the text.
std::expected<TaskNoteScope, std::string> parse_task_note_scope(std::string_view text);

enum class ContextAuthority : std::uint8_t { Agent, System, User };
inline auto json_words(std::type_identity<ContextAuthority>) {
  return orvex_json::words<ContextAuthority>(
             {{ContextAuthority::Agent, "agent"}, {ContextAuthority::System, "system"}, {ContextAuthority::User, "user"}})
      .bare_only();
}
std::string_view to_text(ContextAuthority authority) noexcept;

// One child task a plan requires, stored as a JSON array of these.
struct RequiredChild {
  std::string slot;
  std::string todo_title;
  std::string template_id;
  std::vector<std::string> after;  // missing: empty
  friend bool operator==(const RequiredChild&, const RequiredChild&) = default;
};
inline auto json_record(std::type_identity<RequiredChild>) {
  using orvex_json::field;
  return orvex_json::record<RequiredChild>(
      "RequiredChild", field("slot", &RequiredChild::slot), field("todo_title", &RequiredChild::todo_title),
      field("template_id", &RequiredChild::template_id), field("after", &RequiredChild::after, orvex_json::defaulted));
}
// A plan's required children from their stored JSON array.
std::expected<std::vector<RequiredChild>, orvex_json::Error> parse_required_children(std::string_view text);

// A note to store for a task.
struct TaskNoteInput {
  std::string kind;
  std::string content;
  TaskNoteScope scope = TaskNoteScope::Subtree;
};

// A context fact as loaded from the store.
struct ContextFact {
  orvex_hash::Uuid id;
  orvex_hash::Uuid root_task_id;
  orvex_hash::Uuid owner_task_id;
  std::string key;
  orvex_json::Value value;
  std::string schema_id;
  ContextAuthority authority = ContextAuthority::Agent;
  TaskNoteScope scope = TaskNoteScope::Subtree;
  std::int64_t version = 0;
  std::string source;
  friend bool operator==(const ContextFact&, const ContextFact&) = default;
};

}  // namespace rurodi_model::model
