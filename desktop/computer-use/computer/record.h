// What stands around a computer command that acts on the person's screen: which commands act, the
// caption that shows the person the action's summary before it happens, and the audit record
// written after it, whether it succeeded or failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::computer {

using orvex_wm_types::error::Result;

// Whether the command (its full name, compared exactly) acts and so needs a summary: the table's
// acting commands, and computer.appMenu only when its "path" is present and not null.
bool acting(std::string_view name, const orvex_json::Value& args);

// The window an audit record names for these arguments: "windowId" when it is a text; none for a
// number or anything else.
std::optional<std::string> window_of_record(const orvex_json::Value& args);

// Publishes {"event": "input.cursor", "action": "caption", "label": summary} on the host's bus:
// no position, window or seat.
void caption(orvex_host::host::Host& host, std::string_view summary);

// Appends the audit record of kind "computer": the action without its leading "computer.", the
// recorder, the subject when given, the summary as its note and the outcome (the error's code, else
// the answer's "result" when it is a text, else "success"). A failed append is ignored.
void record(orvex_host::host::Host& host, std::string_view recorder, std::string_view action,
            std::optional<std::string> subject, std::string_view summary, const Result<orvex_json::Value>& result);

}  // namespace orvex_computer_use::computer
