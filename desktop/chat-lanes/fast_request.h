// The message list of one fast-lane request.
//
// The fast view of the conversation is cut to the token budget by the coverage planner, and the
// turn's context texts (screen, memory, dynamic) go at the start of the newest user message only,
// so that the model reads them with what was just said and the earlier turns of one request stay
// byte for byte those of the next.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/fast_view.h"
#include "desktop/chat/coverage.h"
#include "desktop/chat/rolling.h"

namespace orvex_chat_lanes::lanes::fast_request {

using Message = rurodi_model::model::Message;
using orvex_chat::chat::coverage::Planned;
using orvex_chat::chat::rolling::Reserve;
using prompt::StampedMessage;

// The context limit assumed when the model names none (0).
inline constexpr std::uint64_t kDefaultContextLimit = 128000;
// How far the plain window's budget may run past the reserve, within the limit.
inline constexpr std::uint64_t kWindowHeadroom = 8000;

// The turn's three context texts, each possibly empty.
struct ContextTexts {
  std::string_view screen;   // the screen summary and the live block
  std::string_view memory;   // recalled notes and the observer's note
  std::string_view dynamic;  // task status, budget line and persona line
};

struct FastRequest {
  Planned planned;
  // The planned window's messages, the context prefix at the start of the newest user message.
  std::vector<Message> messages;
  Reserve reserve;
};

// The request's messages for this attempt. The system prompt is only counted for the reserve;
// the turn sends it as the system text. `covered` and `observed_upto` (a snapshot position) say
// whether and how far a memory observer has noted the conversation. Pure but for `memo`, where the
// view finds and leaves the renderings of long replies (`fast_view_stamped`).
FastRequest fast_request(std::string_view system_prompt, std::span<const StampedMessage> snapshot, bool covered,
                         std::uint64_t observed_upto, const ContextTexts& texts, std::uint64_t context_limit,
                         prompt::FastMemo* memo = nullptr);

}  // namespace orvex_chat_lanes::lanes::fast_request
