// The desktop's memory configuration: every stage on the fast lane's model at low effort, bound
// to the injected provider ("orvex"), with the desktop's thresholds.
#pragma once

#include "libs/ai/memory-domain/config.h"

namespace orvex_memory_engine {

// A new value on each call.
memory_domain::config::MemoryConfig desktop_config();

}  // namespace orvex_memory_engine
