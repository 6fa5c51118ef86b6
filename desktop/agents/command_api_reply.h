// Replies to command-port requests. A command-port client ("external") has no inbox and may never
// read one, so a message sent to "external" goes to the person's console inbox instead, labelled
// as a reply to a command-API request and marked under the payload key "commandApiReply" so that
// the command-port screen (orvex_delivery::command_api) keeps it from every command-port client.
//
// The sending pipeline calls `route` on the send arguments before it resolves the recipient, puts
// the marker it answers into the posted payload under "commandApiReply", and passes its final
// answer through `answered`.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/agents/env.h"
#include "desktop/wm-types/args.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::command_api_reply {

// The label of such a reply, and the start of its subject.
inline constexpr std::string_view kLabel = "Reply to a command-API request";
// The payload member that holds the marker.
inline constexpr std::string_view kMarkerKey = "commandApiReply";

// A message to "external" (trimmed, any ASCII case) becomes one to "console" with the labelled
// subject; answers the marker {label, requestId, request}. Any other message is left alone and
// answers none. The request summary is read through the host's `inbox_get`; an unreadable request
// leaves it null.
std::optional<orvex_json::Value> route(env::AgentsHost& host, orvex_wm_types::args::agents::SendArgs& args);

// The send answer with "routed" and "note" added when there is a marker and the answer is an
// object; otherwise the answer unchanged.
orvex_json::Value answered(const std::optional<orvex_json::Value>& marker, orvex_json::Value answer);

// Whether an inbox event's payload carries a marker: a member "commandApiReply" that is not null.
bool is_marked(const orvex_json::Value& payload);

}  // namespace orvex_agents::command_api_reply
