// At the start of the memory's boot: the `memory` and `conversation` folders of the older layout
// in the per-user folder are moved into "retired-<local date>" once, with the marker
// ".old-memory-retired" written after. The outcome is one log line at most; nothing fails.
#pragma once

#include <string_view>

namespace orvex_memory_engine::retire_adapter {

inline constexpr std::string_view kLogTarget = "orvex_memory_engine::retire_adapter";

// Does nothing while HOME is unset or empty; the per-user folder is HOME/.orvex-desktop.
void retire_old_data();

}  // namespace orvex_memory_engine::retire_adapter
