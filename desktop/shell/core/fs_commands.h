// The file commands: the twelve plain ones ("fs.read" … "fs.exists") and the paged walks
// ("fs.find", "fs.search"). Whether a script may touch the paths was decided before they run; a
// caller other than the person's host is kept from Orvex's own places here, whoever it is. They
// work on the file system directly, blocking, so they run on the engine's blocking pool.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/platform/walk/walker.h"

namespace orvex_desktop::api::fs_commands {

// Whether `name` is one of the fourteen file commands.
bool serves(std::string_view name);

// The answer of a file command, or none when `name` is not one. The paged walks keep the listings
// of large folders in `listings` (the core's) from one page to the next. Only the console reaches
// Orvex's own files through these: any other caller is refused them, and the command acts on the
// paths as they were judged.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(
    const std::shared_ptr<orvex_walk::Listings>& listings, const orvex_wm_types::caller::Caller& caller,
    const std::string& name, orvex_json::Value& args);

}  // namespace orvex_desktop::api::fs_commands
