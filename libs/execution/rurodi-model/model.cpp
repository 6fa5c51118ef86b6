#include "libs/execution/rurodi-model/model.h"

#include <string>

namespace rurodi_model::model {

namespace {

// The value a word names in a word set, or the error "unknown <what>: <text>".
template <class E>
std::expected<E, std::string> parse_word(std::string_view text, std::string_view what) {
  if (auto value = orvex_json::from_word<E>(text)) return *value;
  std::string message = "unknown ";
  message += what;
  message += ": ";
  message += text;
  return std::unexpected(std::move(message));
}

}  // namespace

std::string message_json(const Message& message) { return orvex_json::to_json(message); }

std::expected<Message, orvex_json::Error> parse_message(std::string_view text) {
  return orvex_json::from_text<Message>(text);
}

orvex_json::Value message_value(const Message& message) { return orvex_json::to_value(message); }

std::string_view to_text(TaskStatus status) noexcept { return orvex_json::word_of(status); }

std::expected<TaskStatus, std::string> parse_task_status(std::string_view text) {
  return parse_word<TaskStatus>(text, "task status");
}

std::string_view to_text(TaskNoteScope scope) noexcept { return orvex_json::word_of(scope); }

std::expected<TaskNoteScope, std::string> parse_task_note_scope(std::string_view text) {
  return parse_word<TaskNoteScope>(text, "task note scope");
}

std::string_view to_text(ContextAuthority authority) noexcept { return orvex_json::word_of(authority); }

std::expected<std::vector<RequiredChild>, orvex_json::Error> parse_required_children(std::string_view text) {
  return orvex_json::from_text<std::vector<RequiredChild>>(text);
}

}  // namespace rurodi_model::model
