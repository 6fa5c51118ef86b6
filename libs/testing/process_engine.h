// The engine of a test or benchmark process, installed as the process's engine on first use and
// kept to the end: where work that the code under test spawns on "the runtime" runs.
#pragma once

#include "libs/platform/engine/engine.h"

namespace orvex_testing {

inline orvex_engine::Engine& process_engine() {
  static orvex_engine::Engine* engine = [] {
    auto* made = new orvex_engine::Engine(2);
    orvex_engine::Engine::install(*made);
    return made;
  }();
  return *engine;
}

}  // namespace orvex_testing
