// A package's tabs as its own code manages them (`app.tabs`): the verbs open, set, activate,
// close and list, checked against the calling package and handed to the tab operations of the
// package host's environment. A tab's window id is always the workbench's; the package never
// chooses it.
//
// Also the caller identity of a package command run: who asked, carried by the running task for
// as long as the work given to `as_caller` runs, so that the command context the package receives
// names them.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app-host/env.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::tabs {

// The arguments of "open", every member optional: the window or tab to open the new tab in (none:
// a new window of the package), what it is opened with, and whether it is shown at once (none
// counts as true).
struct OpenArgs {
  std::optional<std::string> host_id;
  std::optional<orvex_json::Value> params;
  std::optional<bool> activate;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<OpenArgs>("OpenArgs", field("hostId", &OpenArgs::host_id),
                                        field("params", &OpenArgs::params), field("activate", &OpenArgs::activate));
  }
};

// The arguments of "set", "activate" and "close": the tab or window acted on, "close"'s force and
// "set"'s fields (passed on unread).
struct WindowArgs {
  std::string window_id;
  bool force = false;
  orvex_json::Value set;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<WindowArgs>("WindowArgs", field("windowId", &WindowArgs::window_id),
                                          field("force", &WindowArgs::force, false),
                                          field("set", &WindowArgs::set, orvex_json::Value()));
  }
};

// One verb of the package `package_id` with its parsed arguments: the answer, or the error of the
// check or of the tab operations (passed on unchanged). The verb is compared exactly.
orvex_engine::Task<env::Result<orvex_json::Value>> call(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                        std::string verb, orvex_json::Value args);

// Succeeds when the window exists and is one of the package's: "not_found" "no window <id>" when
// it does not exist, "forbidden" "<id> is not a window of <package>" when it has no package or
// another one (compared byte for byte).
std::expected<void, env::ApiError> own(env::AppHostEnv& env, std::string_view package_id, std::string_view window_id);

// ---- the caller identity ----

// The slot the identity lives in.
const orvex_engine::TaskLocal<std::string>& caller_slot();

// Runs `work` to completion with the caller identity set to `who` on this task; the earlier value
// comes back when it ends. Work spawned onto other tasks does not see it.
template <class T>
orvex_engine::Task<T> as_caller(std::string who, orvex_engine::Task<T> work) {
  return orvex_engine::with_local(caller_slot(), std::make_shared<const std::string>(std::move(who)),
                                  std::move(work));
}

// The identity set by the innermost `as_caller` around the running work, else "core".
std::string caller();

}  // namespace orvex_app_host::tabs
