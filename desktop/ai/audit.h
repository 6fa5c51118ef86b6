// The audit record written after every AI call: kind "ai", the task kind as the action, the caller
// as the recorder, "ok" or the AiError's code name as the outcome, the tier and the time taken, in
// the host's one audit log.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/ai/task.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_ai::audit {

inline constexpr std::string_view kLogTarget = "orvex_ai::audit";

// Whole milliseconds of `elapsed`, saturating at the largest 64-bit value; 0 for a negative time.
std::uint64_t duration_ms(std::chrono::nanoseconds elapsed);

// Appends the record; a failing append is only logged (the call's result stands).
void record(orvex_host::host::Host& host, std::string_view caller, task::Task kind, std::optional<task::Tier> tier,
            std::chrono::nanoseconds elapsed, std::string_view outcome);

}  // namespace orvex_ai::audit
