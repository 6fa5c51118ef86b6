// The full-screen commands bound to their operations (`view.h`, `input.h`), and the two batch
// commands: `computer.appBatch` runs background actions in one of the program's windows,
// `computer.batch` full-screen actions, each within a 55-second budget, with a summary, a caption
// and an audit record for every step that acts, stopping at the first step that fails.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "desktop/computer-use/computer/screen/view.h"

namespace orvex_computer_use::computer::screen {

// How long a batch may run before a step is refused.
inline constexpr std::chrono::seconds kBatchBudget{55};

// One of the full-screen commands (`computer.screenshot` ... `computer.writeClipboard`).
bool handles(std::string_view name);
// Runs it with arguments the entry normalised and checked.
orvex_engine::Task<Result<orvex_json::Value>> run(Host& host, Caller caller, std::string key, std::string name,
                                                  orvex_json::Value args);

// `computer.appBatch` and `computer.batch`.
orvex_engine::Task<Result<orvex_json::Value>> app_batch(Host& host, Caller caller, std::string key,
                                                        orvex_json::Value args);
orvex_engine::Task<Result<orvex_json::Value>> batch(Host& host, Caller caller, std::string key, orvex_json::Value args);

}  // namespace orvex_computer_use::computer::screen
