// The package store commands at the dispatcher: the registries the person added
// (`store.registries`, `store.addRegistry`, `store.removeRegistry`), what every source offers
// (`store.browse`), what a package asks for before it is installed (`store.permissions`) and the
// install that records what the person approved (`store.installApproved`).
//
// `store.addRegistry` reads the registry's index first and records the registry only when that
// worked; a registry already listed under that address keeps one entry, with the new name. The
// dispatcher's gates have already run: adding and removing registries are the person's settings,
// the approved install is the person's consent.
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

namespace orvex_desktop::store_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::store_commands
