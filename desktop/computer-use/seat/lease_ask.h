// "seat.lease": a seat asks for a window, renews or resumes a lease it holds, queues behind
// another seat when it agreed to wait, and is granted the window at once when it opened the window
// itself, by an approval the person gave earlier, or on the person's answer to the lease card.
#pragma once

#include <chrono>

#include "desktop/computer-use/seat/api.h"
#include "libs/platform/engine/task.h"

namespace orvex_computer_use::seat {

// How often a queued lease looks whether its turn came.
inline constexpr std::chrono::milliseconds kQueuePoll{100};
// The longest wait in the queue a seat may ask for.
inline constexpr double kLongestWaitSeconds = 120;

orvex_engine::Task<api::Result<orvex_json::Value>> lease_command(api::Host& host, api::Caller caller,
                                                                orvex_json::Value args);

}  // namespace orvex_computer_use::seat
