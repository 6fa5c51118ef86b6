// What every wait of a task agent is raced against: the task's cancellation.
#pragma once

#include <memory>

#include "desktop/chat-lanes/registry.h"
#include "libs/platform/engine/task.h"

namespace orvex_chat_lanes::lanes::subagent {

// Completes once the task is asked to stop (at once when it was asked already). Registers on the
// task's cancel notification before each look at the flag, so no request is missed.
orvex_engine::Task<void> cancelled(std::shared_ptr<const registry::Task> task);

}  // namespace orvex_chat_lanes::lanes::subagent
