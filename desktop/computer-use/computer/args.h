// The argument check every computer command call passes before it runs: a call that carries a key
// its command does not take is refused with the list of the keys it does take. Keys are compared
// exactly, after the entry rewrote snake_case keys to camelCase.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::args {

using orvex_wm_types::error::ApiError;

// None when the call may proceed; "invalid_args" naming the first key (in the caller's order) that
// the command does not take, e.g. `cursorPosition does not take "x"; it takes no arguments`.
// A command of the table takes its own keys, "app" and "windowId" when its name begins
// "computer.app", and the target keys when it has them; `extra` adds keys that are accepted but
// never listed (the batch runner passes "action"). Names outside the table and arguments that are
// not an object are not checked.
std::optional<ApiError> check(std::string_view name, const orvex_json::Value& args,
                              std::span<const std::string_view> extra = {});

// The command whose keys check an action of an app batch: "click" gives "computer.appClick"; none
// for a word without one.
std::optional<std::string_view> app_action_wire(std::string_view action);

}  // namespace orvex_computer_use::computer::args
