// The pump of a media surface session: a background task, one per session, that drains the
// bridge's outbox every quarter second, turns what it finds into the session's events and the
// answers to the surface's token requests, ends the session when its owner window closes
// ("window_closed") and gives the surface up after twelve failed drains in a row ("surface_lost").
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app-host/media_surface/session.h"
#include "libs/platform/engine/task.h"

namespace orvex_app_host::media_surface {

// The pause between two drains, on the session's clock.
inline constexpr std::chrono::milliseconds kPumpEvery{250};
// The failed drains in a row after which the surface is given up.
inline constexpr std::uint32_t kFailedDrainsMax = 12;

// Runs the session's pump until the session is closed; the first drain happens at once. Token
// requests are answered, one after another in outbox order, only for the provider names in
// `providers` (the media surface's declared OAuth providers); any other name is refused with
// "denied" without asking the session's token source.
orvex_engine::Task<void> pump(std::shared_ptr<Session> session, std::vector<std::string> providers);

// The start of a session's pump for open: runs `pump` with `providers` as a background task on
// the session's engine.
StartPump pump_start(std::vector<std::string> providers);

}  // namespace orvex_app_host::media_surface
