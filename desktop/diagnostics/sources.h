// What the self-diagnosis reads of the running workbench, behind one interface the desktop wiring
// implements over the real subsystems and tests implement over fixtures. Every operation only
// reads; none changes anything.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_native_views {
class NativeViews;
}

namespace orvex_diagnostics::trace {
class TraceLog;
}

namespace orvex_diagnostics::sources {

// The window registry's view, copied under its lock.
struct WindowsSnapshot {
  std::vector<orvex_desktop_model::WindowInfo> windows;  // registry order
  std::optional<std::string> focused;
  bool console_open = false;
  bool palette_open = false;
  bool launcher_open = false;
  // The surface the window manager last handed the keyboard to.
  std::optional<std::string> keyboard_target;
};

// A point of the main window's canvas where a click should reach the web view `expected`.
struct ClickTarget {
  std::string window;
  std::string expected;
  std::string part;  // "title" or "content"
  double x = 0;
  double y = 0;
};

// A terminal whose program has not read the input queued for it.
struct StalledTerminal {
  std::string terminal;
  std::uint64_t waiting_bytes = 0;
  std::uint64_t waiting_ms = 0;
};

class DiagnoseSources {
 public:
  virtual ~DiagnoseSources() = default;

  virtual WindowsSnapshot windows() = 0;
  // Front to back.
  virtual std::vector<ClickTarget> click_targets() = 0;
  // Every web-view surface the window manager owns: frames, contents and overlays.
  virtual std::vector<std::string> surface_labels() = 0;
  // The running package instances' keys, sorted.
  virtual std::vector<std::string> running_apps() = 0;
  // The report of one running instance; `deep` pings its isolate (bounded by the package side).
  virtual orvex_engine::Task<orvex_json::Value> diagnose_app(std::string key, bool deep) = 0;
  // {"value": the script's result} of the script run quietly in the window's content page. The
  // task holds what it needs: the diagnosis may stop waiting and free it.
  virtual orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> browser_eval(std::string window_id,
                                                                                            std::string script) = 0;
  virtual std::vector<StalledTerminal> stalled_terminals() = 0;
  // What the conversation costs a model request now.
  virtual orvex_json::Value conversation_cost() = 0;
  virtual trace::TraceLog& trace() = 0;
  // The shell's web views, null until the windowed shell has handed them over.
  virtual std::shared_ptr<orvex_native_views::NativeViews> views() = 0;
  // The clock every wait of the diagnosis is bounded on.
  virtual const orvex_clock::Clock& clock() = 0;
};

}  // namespace orvex_diagnostics::sources
