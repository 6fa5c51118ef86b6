// The timeline of health changes of coding agents and package isolates: the health ring
// ("health.jsonl", 500 records), read back by `system.healthTimeline`.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "desktop/diagnostics/ring.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_diagnostics::health {

inline constexpr std::size_t kReasonBytes = 300;

ring::Ring& ring();

// The event name of an agent's change from `previous` to `state`.
std::string_view agent_event(const std::optional<std::string_view>& previous, std::string_view state,
                             std::string_view reason);

// Records an agent's change; a first report of "healthy" is none.
void agent(std::string_view window_id, std::string_view address, const std::optional<std::string_view>& previous,
           std::string_view state, std::string_view reason);
void agent(ring::Ring& into, const orvex_clock::Clock& clock, std::string_view window_id, std::string_view address,
           const std::optional<std::string_view>& previous, std::string_view state, std::string_view reason);

// Records a package change ("started", "startFailed", "stopped" or "died"), the reason clipped.
void package(std::string_view app_id, const std::optional<std::string_view>& workspace, std::string_view event,
             std::string_view reason);
void package(ring::Ring& into, const orvex_clock::Clock& clock, std::string_view app_id,
             const std::optional<std::string_view>& workspace, std::string_view event, std::string_view reason);

// Records the end of a package's isolate: "stopped" when it was terminated, else "died".
void isolate_ended(std::string_view app_id, const std::optional<std::string_view>& workspace, std::string_view reason);
void isolate_ended(ring::Ring& into, const orvex_clock::Clock& clock, std::string_view app_id,
                   const std::optional<std::string_view>& workspace, std::string_view reason);

std::vector<orvex_json::Value> recent(std::size_t n);

// The answer of `system.healthTimeline`: {"events", "file"}.
orvex_json::Value report(const orvex_json::Value& args);
orvex_json::Value report(const ring::Ring& from, const orvex_json::Value& args);

}  // namespace orvex_diagnostics::health
