// The seat and browser tools: a coding agent opens a private browser window of its own or leases
// one of the person's windows, reads it, acts on it, takes its picture, hands it to the person,
// looks at what it could lease and gives the lease back. Each tool is one `seat.*` command run as
// the agent; the seat commands hold every bound the descriptions name.
#pragma once

#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_mcp_server::seat_tools {

// The eight tools, in list order.
orvex_json::Array tools();
// The listed name of a former "seat_" name; any other name unchanged.
std::string canonical(std::string_view name);
// Whether the name is one of the eight tools (or a former name of one).
bool handles(std::string_view name);
// "seat." and what follows "browser_" in the canonical name.
std::string command_of(std::string_view name);
// The shared `leaseId` and `tabId` properties.
orvex_json::Value lease_id_schema();
orvex_json::Value tab_schema();
// Whether the actions ask for a file upload: an element of "actions" that has a member "file".
bool uploads(const orvex_json::Value& arguments);
// The picture as an MCP image item, then the note and the rest of the answer as text.
orvex_json::Value snapshot_result(orvex_json::Value answer);
// {"content": [{"type": "text", "text"}], "isError": true}.
orvex_json::Value error(std::string text);

}  // namespace orvex_mcp_server::seat_tools
