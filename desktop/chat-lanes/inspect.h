// The task inspector's building blocks: a step without the bulk of its model request, a checked
// report with each claim tied to the step that proves it, and the short text of a JSON value.
#pragma once

#include <span>
#include <string>

#include "desktop/chat-lanes/registry.h"
#include "desktop/chat-lanes/report.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::inspect {

// {"startedMs", "atMs", "modelMs", "reply", "run", "result", "loaded", "inputTokens",
// "outputTokens", "note"}; "run" is null or {"id", "source", "runId", "startedMs", "ms"}. A step
// record keeps no note and no timing of its run, so those are null.
orvex_json::Value light_step(const registry::Step& step);

// The step as the full trace shows it: {"startedMs", "atMs", "modelMs", "request", "reply", "run"
// (null or {"id", "source", "runId"}), "result", "loaded", "inputTokens", "cachedInputTokens",
// "outputTokens"}.
orvex_json::Value full_step(const registry::Step& step);

// {"status", "claims", "notDone", "question"}; each claim is {"text", "verified", "evidence",
// "value", "step"}, "step" counting from 1 to the first step that ran the evidence's run.
orvex_json::Value report_claims(const report::CheckedReport& report, std::span<const registry::Step> steps);

// The value's compact JSON text, cut to 399 characters and "…" when longer than 400.
std::string compact(const orvex_json::Value& value);

}  // namespace orvex_chat_lanes::lanes::inspect
