// What diagnostics knows of speech: three hooks the wiring fills at start with the speech
// subsystem's functions, and three calls that use a hook when one is installed and give a neutral
// answer when none is (null, null, true). A hook is copied under a read lock and called outside
// it, so a slow speech function never blocks the installation or other readers, and a hook may
// take speech locks of its own.
#pragma once

#include <functional>

#include "libs/platform/json/value.h"

namespace orvex_diagnostics::speech {

using Summary = std::function<orvex_json::Value()>;
using StallTag = std::function<orvex_json::Value()>;
using Healthy = std::function<bool(const orvex_json::Value& summary)>;

// Installs the three hooks, replacing any before (an empty function removes that hook).
void install(Summary summary, StallTag stall_tag, Healthy healthy);

orvex_json::Value summary();
orvex_json::Value stall_tag();
bool healthy(const orvex_json::Value& summary);

}  // namespace orvex_diagnostics::speech
