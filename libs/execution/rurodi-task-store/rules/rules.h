// Small task rules the store and its migrations share.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "libs/platform/hash/uuid.h"
#include "libs/platform/json/value.h"

namespace rurodi_task_rules {

namespace policy {
// The source marker of a required child's todo: "rurodi:required-child:" + the slot.
std::string required_child_source(std::string_view slot);
// The "todo_id" text of a tool call's arguments, as a UUID; fails with "todo_id must be a string"
// or "todo_id must be a UUID: " and the parse error.
std::expected<orvex_hash::Uuid, std::string> todo_id(const orvex_json::Value& arguments);
}  // namespace policy

namespace inputs {
// The member `key` of an object when it is a string; otherwise fails with key + " must be a string".
std::expected<std::string, std::string> required_string(const orvex_json::Value& arguments, std::string_view key);
}  // namespace inputs

namespace context_rules {
// 3 for exactly "user", 2 for exactly "system", 1 for anything else.
std::uint8_t authority_rank(std::string_view authority) noexcept;
}  // namespace context_rules

}  // namespace rurodi_task_rules
