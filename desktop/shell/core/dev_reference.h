// The package development commands of the `app` namespace at the desktop: handed to the package
// developer tools' dispatcher for the verbs this build serves ("app.reload", "app.errors",
// "app.publish", "app.publishKey"), with whether the caller stands for the person, and whose
// answer or error is passed on unchanged; every other verb of the family answers "unavailable"
// as a command of a subsystem this build lacks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::dev_reference {

// Whether the verb is one the developer tools of this build serve.
bool served(std::string_view name);

// Runs the development command `name` for the caller.
orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> dev_command(std::shared_ptr<api::Core> core,
                                                                                 std::string name,
                                                                                 orvex_json::Value args,
                                                                                 orvex_wm_types::caller::Caller caller);

}  // namespace orvex_desktop::dev_reference
