// The chat's commands at the dispatcher: the conversation ("chat.send", "chat.stop", "chat.clear",
// "chat.history", "chat.call", "chat.request", "chat.transcript", "chat.recall", "chat.copy",
// "chat.window", "chat.lookAt", "agent.activity"), the chat settings ("chat.mode", "chat.setMode",
// "chat.behavior", "chat.setBehavior", "chat.instructions", "chat.setInstructions",
// "chat.turnLimits", "chat.setTurnLimits"), public mode, web search and the prompt
// ("system.publicMode", "system.setPublicMode", "system.searchStatus", "system.setSearch",
// "system.prompt", "system.setPrompt", "system.previewPrompt", "system.promptSections",
// "system.context"), the operation ledger ("op.*") and "log.write".
//
// The handlers decode, call the chat, the settings, the consent state or the process log, and
// shape the answer; they keep no state. The person settings among them are refused to other
// callers before they get here, by the consent gate.
#pragma once

#include <vector>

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

namespace orvex_desktop::chat_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::chat_commands
