// The lanes installed into the chat: the person-turn handler that answers every turn of the
// conversation with the fast lane, and the relays through which task agents tell the assistant
// their news.
//
// Log target "orvex_chat_lanes::lanes::fast".
#pragma once

#include <memory>
#include <string>

#include "desktop/chat-lanes/core.h"
#include "desktop/chat/chat.h"
#include "desktop/chat/stamp.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/engine/task.h"

namespace orvex_chat_lanes {

// Called once at start-up, after the chat exists: starts the one-time restore of the task store
// on the blocking pool (when an engine runs), stores the handler in the chat and installs the
// relays. The handler holds the lanes only weakly: once they are released every turn answers
// "unavailable", "the workbench is shutting down".
void install(std::shared_ptr<core::LanesCore> lanes);

}  // namespace orvex_chat_lanes

namespace orvex_chat_lanes::lanes::fast {

// Text in a wake that asks for the live-chat path.
inline constexpr std::string_view kLiveChatFirst = "Live chat first:";

// One turn of the conversation as the chat hands it over: the door it came in by decides the turn
// kind, whether the person's turn counter moves on, what memory is recalled and the origin; a wake
// that asks for live chat answers the claimed live-chat messages and settles them when the turn
// completes.
orvex_engine::Task<orvex_chat::chat::TurnResult> chat_turn(std::shared_ptr<core::LanesCore> lanes, std::string text,
                                                          orvex_chat::chat::stamp::Entry entry, bool voice,
                                                          std::shared_ptr<orvex_telemetry::latency::Timeline> timeline);

}  // namespace orvex_chat_lanes::lanes::fast
