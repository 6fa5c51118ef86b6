#include "desktop/shell/core/shortcut.h"

#include <utility>

#include "desktop/native-views/input_provenance.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/page_call.h"
#include "desktop/shell/core/ports.h"
#include "desktop/windows/api.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/value.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop {

void dispatch_shortcut(std::shared_ptr<api::Core> core, std::string keys, std::string_view source) {
  if (!core) return;
  // The trace log keeps its labels by reference, and the runner outlives the caller's text.
  const std::string_view label = wiring::ports::leak(source);
  core->trace_log().record(label, "shortcut", orvex_json::Value(orvex_json::Object{{"keys", orvex_json::Value(keys)}}));

  // Whose input stands behind the keys is read as they arrive, before anything can wait.
  using orvex_native_views::gestures::GestureOrigin;
  GestureOrigin origin = GestureOrigin::none;
  if (std::shared_ptr<orvex_native_views::InputProvenance> provenance = orvex_windows::api::input_provenance(*core)) {
    origin = provenance->gestures().origin();
  }

  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_ERROR(page_call::kLogTarget, "shortcut {} dropped: no engine runs commands in this process", keys);
    return;
  }
  orvex_engine::Task<void> run = page_call::run_shortcut(std::move(keys), std::move(core), label, origin);
  // Nothing waits for the run: dropping the handle leaves it going.
  (void)orvex_engine::spawn(*engine, std::move(run));
}

}  // namespace orvex_desktop
