// "providers.saveKey" and "providers.clearKey" as the AI settings page sends them: the API key of
// any provider row, not only of the assistant's provider.
//
// A row other than the assistant's provider is handled here whole: the key is written into the
// provider credentials file, "providers.changed" goes on the bus and the row's fresh status is the
// answer. For the assistant's own provider the key is changed and the answer is "not handled", so
// that the dispatcher goes on with its own answer to a change of the assistant's provider.
//
// A key never appears in an answer, an error text or a log line: answers name only where a key
// comes from (`keySource`). Every change is one read-modify-write of the credentials file under its
// lock (`update_credentials`), so concurrent key commands never lose each other's entries.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/settings/settings.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_ai::settings_api {

using orvex_wm_types::error::Result;

// Serves "providers.saveKey" (by that exact name) and, for any other name, "providers.clearKey".
// The target is the settings row `row_of` names, else the assistant's provider. Answers a reply of its own for a settings row, none ("not handled") for the assistant's provider,
// or the error. Arguments that are not an object (null counts as {}) are "invalid_args" with the
// decoder's text, and nothing changes. Blocks on the credentials file: call it where blocking is
// allowed.
Result<std::optional<orvex_json::Value>> key_command(orvex_host::host::Host& host, std::string_view name,
                                                     orvex_json::Value args);

// Stores the trimmed key under the provider's credentials entry, keeping every other entry.
// Errors: "invalid_args" "the key is empty", "invalid_args" <id> " does not use an API key" (nothing
// is written in either case), and the store's error with the entry's label and ": " before its text.
Result<void> save_key(std::string_view provider_id, std::string_view key);

// Removes the provider's entry, rewriting the file whether it was there or not. Errors: "invalid_args"
// <id> " does not use an API key", and the store's error unchanged.
Result<void> clear_key(std::string_view provider_id);

// The status of one settings row: the fal family's status-shaped object, or the provider status of
// a chat provider's row settings; none for "demo" and every id without a profile.
std::optional<orvex_json::Value> row_status(const orvex_settings::settings::Settings& settings,
                                            std::string_view provider_id);

}  // namespace orvex_ai::settings_api
