// The conversation as input items of a Codex Responses request.
#pragma once

#include <span>
#include <vector>

#include "libs/agent/provider/codex-client/requests.h"
#include "libs/protocol/types/orvexcode-message/conversation.h"

namespace orvexcode_provider::codex::convert {

// Items in message order, parts in part order. System messages give nothing (their text travels
// as the instructions). A user message holding an image is one item with an "input_text" or
// "input_image" entry per text or image part; without an image, one user item per text part.
// An assistant message gives one item per text part and one "function_call" per tool call (a
// string input sent as its own text, any other input as compact JSON); a tool message gives one
// "function_call_output" per result. Every other part is dropped.
std::vector<orvex_codex_client::requests::ConversationItem> convert_messages(
    std::span<const orvexcode_message::conversation::Message> messages);

}  // namespace orvexcode_provider::codex::convert
