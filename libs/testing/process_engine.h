// The engine of a test or benchmark process, installed as the process's engine on first use and
// kept to the end: where work that the code under test spawns on "the runtime" runs.
#pragma once

#include <cstddef>

#include "libs/platform/engine/engine.h"

namespace orvex_testing {

// With `threads` workers, as its first caller asks; every later caller shares that engine.
inline orvex_engine::Engine& process_engine(std::size_t threads = 2) {
  static orvex_engine::Engine* engine = [threads] {
    auto* made = new orvex_engine::Engine(threads);
    orvex_engine::Engine::install(*made);
    return made;
  }();
  return *engine;
}

}  // namespace orvex_testing
