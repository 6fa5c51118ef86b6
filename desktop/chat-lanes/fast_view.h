// The fast lane's own view of the conversation and the screen summary that opens a turn's screen
// text.
//
// The fast model reads its earlier replies back in the canonical tag protocol: each assistant reply
// of the chat is parsed and written again with only the elements the model itself chose (says,
// stops, tasks, personas …), never the runs and results the lane handled around them. Notices and
// results that came back as user messages stay out of older turns; consecutive replies collapse
// into one assistant message so that the model sees one answer per turn.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "desktop/chat-lanes/fast_memo.h"
#include "desktop/chat/context.h"
#include "desktop/chat/core.h"
#include "desktop/chat/stamp.h"
#include "libs/execution/rurodi-model/model.h"

namespace orvex_chat_lanes::lanes::prompt {

using Message = rurodi_model::model::Message;
using StampedMessage = std::pair<Message, orvex_chat::chat::stamp::Stamp>;

struct FastView {
  // User messages as they were and assistant messages holding only rendered protocol text.
  std::vector<Message> messages;
  bool covered = false;
  // With `covered`, how many view messages come from snapshot positions below the observed point;
  // 0 without.
  std::uint64_t observed_upto = 0;
};

// The view of a stamped snapshot (oldest first). Each reply is written one element a line, its
// runs, results, loads, progress and reports left out; a reply with nothing left adds nothing.
// `observed_upto` is a snapshot position. With `memo`, long replies rendered by the last view are
// taken from it instead of parsed again, and this view's are left there for the next.
FastView fast_view_stamped(std::span<const StampedMessage> snapshot, bool covered, std::uint64_t observed_upto,
                           FastMemo* memo = nullptr);

// The context's blocks as one JSON object for the fast model, without "operations" and "jobs"
// and with the installed packages named only by id: "<dynamic_context>\n" + the pretty JSON +
// "\n</dynamic_context>\n\n", or empty when no block is left.
std::string screen_summary(const orvex_chat::context::Context& context);

// The screen summary of the context as it stands now, assembled without the blocks it leaves out.
// Reads the installed packages: run it off the engine threads.
std::string fast_screen(orvex_chat::core::ChatCore& core);

}  // namespace orvex_chat_lanes::lanes::prompt
