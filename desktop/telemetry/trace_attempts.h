// Model-call attempt reports as rows of the current trace.
//
// The provider layer reports each retry, hedge and finished attempt of a model request through an
// observer callback that calls `observe` with the event name and a JSON detail; the rows hang
// under the current span, so that the attempts of a request show up under the turn or task that
// made the call.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/telemetry/trace.h"
#include "libs/platform/json/value.h"

namespace orvex_telemetry::trace::attempts {

// Records the rows of one report: "retry" (the wait before a retry), "hedge" (the time the first
// attempt ran before a hedge was started), "attempt" (the attempt, its phases and its first-event,
// first-progress and last-event milestones). Other events, and reports outside a traced scope,
// are dropped; keys that are missing or of the wrong type take their defaults.
void observe(std::string_view event, const orvex_json::Value& detail);

// Records one "wait" row of the context's trace: under `parent`, or without one under the
// context's span (nothing is recorded when the context has no span). The start is in Unix
// milliseconds; a negative duration counts as 0. Answers the row's new span id, under which
// further rows can hang.
SpanId push(const TraceCtx& ctx, std::optional<SpanId> parent, Name name, Outcome outcome, Labels labels,
            double start_ms, double dur_ms);

}  // namespace orvex_telemetry::trace::attempts
