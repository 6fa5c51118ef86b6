// The self-diagnosis (`system.diagnose`): which boundary is broken, the web views, the core or a
// package isolate. One run gathers raw facts in a fixed order (who holds the keyboard, which views
// refuse the first click, what each content page says of its focus and bridge, the packages'
// pings, where clicks land, the native stacking) and sets fourteen pass/fail findings beside them.
// It changes nothing. Every wait on the main thread or a page is bounded, so a frozen main thread
// slows a run down but cannot hang it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/diagnostics/sources.h"
#include "desktop/host/keep_awake.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_diagnostics::diagnose {

// The script every content page is probed with: its focus, active element, bridge and title, as
// JSON text.
inline constexpr std::string_view kProbeScript =
    "JSON.stringify({hasFocus: document.hasFocus(),activeElement: String(document.activeElement && "
    "(document.activeElement.id || document.activeElement.tagName)),bridge: typeof window.wm,bridgeWindowId: "
    "String((window.wm||{}).windowId),title: document.title})";

// How long a content page may take to answer the probe.
inline constexpr std::chrono::seconds kPageLimit{3};

// "wm-frame-" and the window id.
std::string frame_label(std::string_view window_id);

// One finding: {"check", "ok", "detail", "hint"}, the hint null when it passes.
orvex_json::Value check(std::string_view name, bool ok, orvex_json::Value detail, std::string_view hint);

// What the later findings read of the process at the moment they are made.
struct Readings {
  orvex_json::Value stacking;            // the window-plane stacking report
  std::vector<std::string> over_budget;  // the performance report's budget sentences
  orvex_json::Value stalls;              // the stall summary
  orvex_host::keep_awake::work::Diagnosis scheduling;
  orvex_json::Value speech;  // the speech summary
  bool speech_healthy = true;
  std::string assistant;  // the assistant's current name
};

// The process's own readings.
Readings process_readings(orvex_host::host::Host& host);

// The page probe of one window: {"ok": true, "ms", "state"} or {"ok": false, "error"}.
orvex_engine::Task<orvex_json::Value> probe_page(sources::DiagnoseSources& sources, std::string window_id);

// The whole answer. `host` and `sources` must outlive the task.
orvex_engine::Task<orvex_json::Value> diagnose(orvex_host::host::Host& host, sources::DiagnoseSources& sources,
                                               std::uint64_t trace, bool deep);
// The same with the later findings' readings taken from `read` (tests).
orvex_engine::Task<orvex_json::Value> diagnose(orvex_host::host::Host& host, sources::DiagnoseSources& sources,
                                               std::uint64_t trace, bool deep,
                                               std::function<Readings(orvex_host::host::Host&)> read);

}  // namespace orvex_diagnostics::diagnose
