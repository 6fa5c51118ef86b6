// The voice and audio commands at the dispatcher: the pronunciation commands, speech turns
// (speaking, transcribing, what was heard, transcript lines) and the audio outputs, forwarded to the
// speech service and the chat with the core as their host.
#pragma once

#include <vector>

#include <cstdint>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::voice_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();
// The size past which `voice.trace` refuses rows (64 MiB); tests set a small one.
void set_trace_limit_for_tests(std::uint64_t bytes);

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::voice_commands
