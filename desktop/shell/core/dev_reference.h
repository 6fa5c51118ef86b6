// The package development commands of the `app` namespace at the desktop: every one of the
// eighteen verbs is handed to the package developer tools' dispatcher, with whether the caller
// stands for the person, and its answer or error is passed on unchanged. A command that opened a
// coding agent on a package folder hands that folder to the agent: it joins the agent's package
// scope for the session.
#pragma once

#include <memory>
#include <string>
#include <span>
#include <string_view>

#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::dev_reference {

// Whether the name is one of the eighteen verbs.
bool served(std::string_view name);
// The verbs the developer tools of this build serve.
std::span<const std::string_view> names();

// Runs the development command `name` for the caller; on success, hands its folder over.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> dev_command(std::shared_ptr<api::Core> core,
                                                                                 std::string name,
                                                                                 orvex_json::Value args,
                                                                                 orvex_wm_types::caller::Caller caller);

// When the result says a coding agent opened ("agent": {"opened": true, "address", "windowId"?})
// on a folder ("path"), approves that folder for the agent, in the workspace of its window.
// Silent when anything is missing or the folder does not resolve.
void hand_folder(api::Core& core, const orvex_json::Value& result);

}  // namespace orvex_desktop::dev_reference
