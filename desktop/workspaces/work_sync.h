// Keeping work items that came from a provider package in step with it: a status change is
// relayed to the provider in the background, and the refresh brings the provider's changes back.
#pragma once

#include <memory>
#include <string>

#include "desktop/workspaces/records.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::work {

using orvex_host::host::Host;
using orvex_wm_types::error::Result;

// Relays the item's status to its provider as a background task on the engine; returns at once.
void spawn_status_relay(std::shared_ptr<Host> host, std::string workspace_id, std::string item_id);

// "work.refresh": starts the refresh of every provider's items in the background and answers
// {"started": true} at once; the arguments are ignored.
Result<orvex_json::Value> refresh(Host& host, orvex_json::Value args);

}  // namespace orvex_workspaces::work
