// Closing a turn's trace: the timeline's marks become child spans of the turn's root that lay
// out its phases (speech, recognition, ingress, prompt building, model calls, tool runs, speech
// synthesis, playback), the root takes the turn's provider, model, token counts and error as
// labels and the turn's length as its duration, and is ended.
#pragma once

#include <span>

#include "desktop/telemetry/latency_mark.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/json/value.h"

namespace orvex_telemetry::latency::turn_trace {

// Records the derived spans under the root and ends it. `started` is the turn's start instant;
// `marks` are in the order they were added. Nothing happens for an inert root. Never fails.
void close(trace::Root root, trace::Instant started, std::span<const Mark> marks,
           const orvex_json::Object& facts) noexcept;

}  // namespace orvex_telemetry::latency::turn_trace
