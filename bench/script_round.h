// One timed round of package code in a real runtime: `loop` runs, the event loop drains its
// awaits, and a round fails when the script left a text in `globalThis.failed`.
#pragma once

#include <string>

#include "libs/platform/v8/runtime.h"

namespace orvex_bench {

inline bool script_round(orvex_v8::Runtime& runtime, const std::string& loop) {
  return runtime.execute_script("<round>", loop) && runtime.run_event_loop() &&
         runtime.execute_script("<check>", "if (failed) throw new Error(failed);");
}

}  // namespace orvex_bench
