#include "libs/execution/rurodi-task-store/rules/rules.h"

namespace rurodi_task_rules {

namespace policy {

std::string required_child_source(std::string_view slot) {
  std::string source = "rurodi:required-child:";
  source += slot;
  return source;
}

std::expected<orvex_hash::Uuid, std::string> todo_id(const orvex_json::Value& arguments) {
  auto text = inputs::required_string(arguments, "todo_id");
  if (!text) return std::unexpected(std::move(text.error()));
  auto id = orvex_hash::Uuid::parse(*text);
  if (!id) return std::unexpected("todo_id must be a UUID: " + id.error());
  return *id;
}

}  // namespace policy

namespace inputs {

std::expected<std::string, std::string> required_string(const orvex_json::Value& arguments, std::string_view key) {
  const orvex_json::Value* member = arguments.find(key);
  if (member == nullptr || !member->is_string()) return std::unexpected(std::string(key) + " must be a string");
  return member->as_string();
}

}  // namespace inputs

namespace context_rules {

std::uint8_t authority_rank(std::string_view authority) noexcept {
  if (authority == "user") return 3;
  if (authority == "system") return 2;
  return 1;
}

}  // namespace context_rules

}  // namespace rurodi_task_rules
