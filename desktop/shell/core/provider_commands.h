// The provider commands at the dispatcher: "providers.list", "providers.status",
// "providers.select", "providers.saveKey", "providers.clearKey", "providers.test",
// "providers.cancelTest", "providers.discoverModels", "providers.signIn",
// "providers.signInStatus", "providers.signOut", and the lane commands "providers.lanes" and
// "providers.setLane", which go whole to the provider connections' lane command.
//
// The handlers choose which sign-in applies, order the steps and answer the provider status after
// every change through `Core::provider_changed`; the connection logic is the provider
// connections'. The person's settings among them (select, the keys, setLane, signIn, signOut) are
// refused to other callers before they get here, by the consent gate.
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

namespace orvex_desktop::provider_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

// The system's way of opening a web address for the person: `xdg-open` with the address as its
// one argument, started in a process group of its own and reaped on the blocking pool. Without a
// display (neither DISPLAY nor WAYLAND_DISPLAY set), or when no `xdg-open` can be started, nothing
// is opened; a line in the log says so.
void open_with_system(const std::string& url);

}  // namespace orvex_desktop::provider_commands
