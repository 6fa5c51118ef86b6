// What the conversation window holds, for a reader: `chat.window` measures what the assistant's
// next request would carry, `chat.recall` reads any stretch of the whole conversation back.
#pragma once

#include <cstdint>

#include "desktop/chat/chat.h"
#include "desktop/chat/core.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_chat::chat::rolling {

// The most messages one recall answers.
inline constexpr std::uint64_t kRecallPage = 200;

// Messages from..to of the conversation (clamped to it, at most `kRecallPage` of them) as
// {"from", "to", "total", "turns": [{"turn", "role", "text", "calls"}]}, each call resolved against
// the archive and written whole.
orvex_json::Value transcript_range(const Chat& chat, std::uint64_t from, std::uint64_t to);

}  // namespace orvex_chat::chat::rolling

namespace orvex_chat::chat::window_commands {

using orvex_wm_types::error::Result;

// The context window taken when the model's is unknown (a limit of 0 stands for it too).
inline constexpr std::uint64_t kDefaultContextLimit = 128000;
// What a request reserves besides its system prompt and dynamic context: tools and output.
inline constexpr std::uint64_t kReservedBeyondPrompt = 32192;

// chat.window, given the configured model's context limit: {"limit", "reserved", "available",
// "tokens", "messages", "kept", "evicted", "firstKept", "writtenUpto", "tokensHeld",
// "tokensShaped"}. Renders the system prompt and reads the task database: call it where blocking
// is allowed.
orvex_json::Value window(core::ChatCore& core, std::uint64_t context_limit);

// chat.recall {from?, to?}: from defaults to 0, to to from + 1.
Result<orvex_json::Value> recall(core::ChatCore& core, orvex_json::Value args);

}  // namespace orvex_chat::chat::window_commands
