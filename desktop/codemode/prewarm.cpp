#include "desktop/codemode/prewarm.h"

#include <system_error>
#include <thread>

#include "desktop/codemode/wm_ext.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"
#include "libs/platform/v8/runtime.h"

namespace orvex_codemode_host::codemode::prewarm {

void prewarm() {
  try {
    orvex_thread::start(kThreadName, [] {
      std::this_thread::sleep_for(kDelay);
      const auto took = warm();
      ORVEX_LOG_INFO(kLogTarget, "codemode: prewarmed in {}ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the first run does the work instead.
  }
}

std::chrono::nanoseconds warm() {
  const auto started = std::chrono::steady_clock::now();
  // The bootstrap and its snapshot are kept; the runtime made from them is dropped at once: what it
  // warms is V8's own set-up of an isolate.
  (void)orvex_v8::Runtime::create(
      orvex_v8::RuntimeOptions{.extensions = {wm_ext::ext()}, .snapshot = bootstrap_snapshot()});
  const auto took = std::chrono::steady_clock::now() - started;
  orvex_telemetry::perf::record("codemode.prewarm", took);
  return took;
}

}  // namespace orvex_codemode_host::codemode::prewarm
