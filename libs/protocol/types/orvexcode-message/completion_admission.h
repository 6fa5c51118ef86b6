// The rules the final tool calls of a model turn must satisfy before they are handed on: each call
// has a usable identity and name, and no call identity is used twice. `validate_tool_identities`
// checks a turn's calls all at once (the chat-completions stream decoder); `FinalToolItems` admits
// them one output item at a time (the Codex adapter), where the same item may arrive more than once.
//
// Failures answer one of the texts "invalid final tool identity", "duplicate final tool identity"
// and "inconsistent final tool item identity", and change nothing.
#pragma once

#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "libs/protocol/types/orvexcode-message/stream.h"

namespace orvexcode_message::completion_admission {

// Checks the completed calls of a turn in order: a tool name of 1 to 256 bytes and a call identity
// of at most 256 bytes that is not blank, each identity used once (exact comparison). The argument
// text is not examined; no calls pass.
std::expected<void, std::string> validate_tool_identities(std::span<const stream::stream_chunk::ToolCall> calls);

// The call identity and tool name an output item was admitted with.
struct AdmittedCall {
  std::string call_id;
  std::string name;
  friend bool operator==(const AdmittedCall&, const AdmittedCall&) = default;
};

// The admitted final tool items of one model turn, by output item key. Starts empty for each turn
// and only grows.
class FinalToolItems {
 public:
  // Admits the item `key` with the call identity and name. An item with an empty key passes the
  // identity check and is not recorded; an item admitted before passes again with the same identity
  // and name; a call identity belongs to one item only.
  std::expected<void, std::string> admit(std::string_view key, std::string_view call_id, std::string_view name);

  const std::map<std::string, AdmittedCall, std::less<>>& items() const noexcept { return items_; }

 private:
  std::map<std::string, AdmittedCall, std::less<>> items_;
};

}  // namespace orvexcode_message::completion_admission
