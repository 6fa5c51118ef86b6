#include "desktop/shell/startup/window.h"

#include "desktop/shell/core/core.h"
#include "desktop/shell/run_context/run_context.h"

namespace orvex_desktop {

bool make_main_window(const std::shared_ptr<api::Core>& core, run_context::RunContext& context) {
  (void)core;
  (void)context;
  return true;
}

}  // namespace orvex_desktop
