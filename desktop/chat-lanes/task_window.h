// The task's context window: every step sends the task model its whole conversation, and this
// module fits that request into the task's token budget. Above a high-water mark it first shows
// old run results as stubs and then leaves out the oldest messages, keeping their pins (what must
// never be lost) and the run ledger in their place. The arithmetic of choosing stubs and cuts is
// the chat's task planner; the budget, the state kept per task, the pins, the ledger and the
// notes are kept here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/window_state.h"
#include "desktop/chat/rolling.h"
#include "libs/execution/rurodi-model/model.h"

namespace orvex_chat_lanes::lanes::task_window {

using Message = rurodi_model::model::Message;
using Pin = orvex_chat::chat::rolling::task::Pin;

// The budget of a task whose model has a context of `context` tokens: 64000, or the context
// itself when it lies from 1 to 63999.
std::uint64_t budget_for(std::uint64_t context);

// The window state of a task's first step: the budget for `context`, the context as given and a
// factor of 1.0; everything else zero.
WindowState initial(std::uint64_t context);

// The next request of a task.
struct Planned {
  std::vector<Message> messages;
  std::optional<std::string> note;  // what compaction did, when it moved anything
  std::uint64_t tokens = 0;         // the estimate of the request, the instructions' reserve included
  bool fits = false;                // the request is within the budget
};

// Plans the next request of the task from its messages, steps, window state and ledger cache,
// and stores the new window state and ledger cache back into it. The messages are planned in
// place under their lock, inside which only the noted runs' lock (for stubs) and the steps' lock
// (to render the ledger) are taken; every other lock is taken alone.
Planned plan(registry::Task& task, std::string_view system);

// The failure text when the instructions (the system text and every pin of the conversation)
// take more than half of `limit`; nothing otherwise.
std::optional<std::string> too_large(std::string_view system, std::span<const Message> messages,
                                     std::uint64_t limit, std::string_view model);

// The one request that asks a task with no room left for its report: a single user message with
// the pins, the ledger of every run and the instruction to report now.
std::vector<Message> final_request(const registry::Task& task);

// Every element of the text that runs from an opening marker through the first closing marker
// after it, both included, searched from left to right without overlap; an opening marker
// without a closing one ends the search.
std::vector<std::string_view> elements(std::string_view text, std::string_view open, std::string_view close);

// The pin of one message: of the opening message (index 0) its first `<loaded>`, its first
// `<brief` and its last `<task id="` element; of a later one its whole text when it begins with
// `<loaded>`, else its answers and promoted findings. Only plain user messages have pins; an
// empty pin is none.
std::optional<std::string> pin(std::uint64_t index, const Message& message);
// The pins of a conversation, in message order.
std::vector<Pin> pins(std::span<const Message> messages);

}  // namespace orvex_chat_lanes::lanes::task_window
