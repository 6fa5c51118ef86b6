// Generated conversations for the window tests: messages whose token estimates are known exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/execution/rurodi-model/model.h"

namespace orvex_chat::testing {

using rurodi_model::model::AssistantMessage;
using rurodi_model::model::Message;
using rurodi_model::model::UserMessage;

// A text of `tokens` estimated tokens as a message's content (at least 5: the 4 a message adds
// and one for its text).
inline std::string text_of(std::uint64_t tokens, char fill = 'm') { return std::string((tokens - 4) * 4, fill); }

// The person's line, or the assistant's, of exactly `tokens` estimated tokens.
inline Message person(std::uint64_t tokens) { return UserMessage{text_of(tokens)}; }
inline Message assistant(std::uint64_t tokens) { return AssistantMessage{text_of(tokens, 'a'), {}}; }

// A result handed back to the model, of exactly `tokens` estimated tokens in a conversation window.
inline Message result(std::uint64_t tokens) {
  std::string body = "<result>" + std::string((tokens - 4) * 4 - 17, 'r') + "</result>";
  return UserMessage{std::move(body)};
}

// `count` messages, the person and the assistant taking turns, each of `tokens` tokens.
inline std::vector<Message> turns(std::uint64_t count, std::uint64_t tokens) {
  std::vector<Message> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) out.push_back(i % 2 == 0 ? person(tokens) : assistant(tokens));
  return out;
}

}  // namespace orvex_chat::testing
