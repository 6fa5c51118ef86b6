// The security and permission commands at the dispatcher, with "system.requestAccess" and "audit.list":
// asking the person for a capability, answering waiting requests (also by voice), reading,
// revoking, narrowing and switching stored grants, the review gates, asking the person to pick a
// path the caller may then read or write, and the audit log.
//
// The person-only ones among them (answers, revokes, narrowing, switches, the review gates) are
// refused to every other caller by the consent gate before anything here runs.
#pragma once

#include <vector>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/consent/broker.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::answers {

// "security.resolve": decodes {"id", "granted", "scope"} ("invalid_args" with the decoder's
// message when they do not read, null arguments included) and answers the waiting request with
// that id through the broker. The scope is a permission scope's word; a text holding one as JSON
// ("\"session\"") is taken too, for callers that send it so; null is none.
// True when a waiting request was answered; false for an id that is not waiting.
orvex_wm_types::error::Result<bool> resolve(orvex_consent::security::PermissionBroker& broker, orvex_json::Value args);

}  // namespace orvex_desktop::answers

namespace orvex_desktop::security_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Takes the grant out of the core's grant store and, when it was kept on disk, out of the
// settings in the same step: false when no grant had the id; the settings' write error when that
// failed (the grant is then gone from memory only).
std::expected<bool, orvex_wm_types::error::ApiError> revoke_stored_grant(api::Core& core, std::uint64_t id);

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::security_commands
