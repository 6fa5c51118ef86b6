// The clipboard commands at the dispatcher: `clipboard.read`, `clipboard.write` and
// `clipboard.clear`, on the system clipboard the windowed shell hands the core.
//
// Reading is asked for: the clipboard may hold a password or a token the person copied, so only
// the console reads at once (and a command-port client under the isolated test route, which
// stands for the person there). Every other caller's read raises the permission card "Read the
// clipboard" (answered on the card only, granted at most for the session, showing the caller's
// `reason`); a grant the requester holds already lets the read through without a card, and a
// refusal or a card nobody answers is "permission_denied".
#pragma once

#include <vector>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::clipboard_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

// The caller's `reason`, shown on the card; empty when it sent none.
std::string reason_of(const orvex_json::Value& args);

// The clipboard's text for `caller`, on the same terms as `clipboard.read` (the card shows
// `reason`): the refusal, the missing clipboard or the clipboard's failure is the error.
orvex_engine::Task<orvex_wm_types::error::Result<std::string>> read_text(std::shared_ptr<api::Core> core,
                                                                       orvex_wm_types::caller::Caller caller,
                                                                       std::string reason);

// Replaces the clipboard's contents by `text` and answers an object with `key` set to the number of
// characters (Unicode scalar values) written; the clipboard's failure is the error.
orvex_engine::Task<orvex_host::host::DispatchResult> write_text(std::shared_ptr<api::Core> core, std::string text,
                                                               std::string key);

}  // namespace orvex_desktop::clipboard_commands
