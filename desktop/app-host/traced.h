// The trace entry of an `app.wm` call: a span "op_app_wm" labelled with the package and the
// command (its perf key without "wm.", or "(unlisted)").
#pragma once

#include <optional>
#include <string_view>

#include "desktop/telemetry/trace.h"

namespace orvex_app_host::traced {

// The command's perf key (`perf::wm_span_name`) with every leading "wm." removed: the command
// name when it is a listed key, else "(unlisted)". Lives as long as the process.
std::string_view wm_span_label(std::string_view command);

// Enters the span "op_app_wm" for the package's call of `command`: under `parent` (the isolate's
// one open request trace) when there is one, else as the root of a new trace.
orvex_telemetry::trace::Entered op_app_wm(std::optional<orvex_telemetry::trace::TraceCtx> parent,
                                          std::string_view package_id, std::string_view command);

}  // namespace orvex_app_host::traced
