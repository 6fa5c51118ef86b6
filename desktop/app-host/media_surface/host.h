// The package's side of the window system, as a media surface session needs it: its windows,
// the click watch of each, the surface's web view and the audit log.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app-host/media_surface/surface.h"
#include "desktop/app-host/media_surface/watch.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"

namespace orvex_app_host::media_surface {

// Built for one package; shared across threads.
class Host {
 public:
  virtual ~Host() = default;

  // Creates the hidden web view for `handle` and answers once its start page has loaded and the
  // bridge and the surface script are in; its error goes to the package unchanged.
  virtual orvex_engine::Task<orvex_wm_types::error::Result<std::shared_ptr<Surface>>> open(std::string handle) = 0;
  // True when the click watch is in place for the window (already, or put in now, also for the
  // pages it loads later); false when the window has no page yet or the watch could not be put in.
  virtual orvex_engine::Task<bool> watch(std::string window) = 0;
  // The window's click record, or none when the window could not be asked. With `take`, a fresh
  // unused press is marked used in the same step, and a window without a click watch gets one.
  virtual orvex_engine::Task<std::optional<watch::Presses>> presses(std::string window, bool take) = 0;
  // The ids of the package's windows.
  virtual std::vector<std::string> windows() = 0;
  // Whether `window` is among `windows()`.
  virtual bool window_open(std::string_view window) = 0;
  // Writes one audit record of the package's media surface; a failure is not reported.
  virtual void audit(std::string_view action, std::string_view outcome, std::string_view detail) = 0;
};

}  // namespace orvex_app_host::media_surface
