// The web commands: "web.search" (one query through the search provider the settings choose, or
// the one the call names for itself), "web.fetch" (one URL as text, every redirect hop checked)
// and the headless page's `cdp.*` (go to an address, read the HTML, evaluate a script, query
// elements, take a screenshot and show it in a viewer window). Whether the caller may search or
// fetch that host was decided before they run.
#pragma once

#include <vector>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/browser/search/search.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::web_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// "web.search" through the services at `endpoints` (`command` uses the public ones): the provider
// the arguments name, refused before anything is sent when it is none of the four, else the
// settings' own; that provider's key and the person's instance address. The settings stay as
// they are.
orvex_engine::Task<orvex_host::host::DispatchResult> search(api::Core& core, orvex_json::Value args,
                                                            const orvex_browser::search::Endpoints& endpoints);

// The answer of a web command, or none when `name` is not one.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::web_commands
