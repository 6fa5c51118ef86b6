// Where commands and the start-up enter the trace core.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "desktop/telemetry/trace.h"

namespace orvex_telemetry::trace::entry {

// The trace scope of one command of the command API: "workspace.switch" and "window.open" enter a
// workbench span or root ("wb-" ids), "app.<package>.<command>" a package call named "app.call"
// ("pkg-" ids); every other command runs without one. Inside a trace this is a child span.
std::optional<Entered> command_entry(std::string_view command);

// One start-up stage: its name and the milliseconds since process start when it was first marked.
using Stage = std::pair<std::string_view, std::uint64_t>;

// Files the start-up trace once per process, as soon as the stages include "commandApi",
// "firstFrame" and "sessionRestored": a "startup" root from process start to the last stage, and
// one child row per stage laid end to end in time order. Later calls do nothing.
void startup(std::span<const Stage> stages, std::uint64_t since_start_ms);

}  // namespace orvex_telemetry::trace::entry
