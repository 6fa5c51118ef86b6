// The task's memory block: the part of a task's opening (or resuming) message that tells it what
// long-term memory it can reach.
#pragma once

#include <optional>

#include "desktop/chat-lanes/memory_port.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::registry {
class Task;
}

namespace orvex_chat_lanes::lanes::task_memory {

// The engine's opening block while it runs; while it does not, none for an origin without a
// memory scope, and otherwise the block that tells the task its memory is unavailable.
std::optional<orvex_json::Value> block(memory_port::MemoryPort& memory, const registry::Task& task);

}  // namespace orvex_chat_lanes::lanes::task_memory
