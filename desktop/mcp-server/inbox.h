// The two MCP tools that let an agent find its mail in the durable inbox again: "read_inbox"
// lists what was sent to it (and to its package), "read_message" opens one message whole. Both
// only read.
#pragma once

#include <expected>
#include <string>

#include "desktop/mcp-server/env.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/json/value.h"

namespace orvex_mcp_server::inbox {

// How much of a body a summary shows, in characters.
inline constexpr std::size_t kPreviewChars = 280;

// {"count", "total", "omitted", "offset", "messages"}, or why not.
std::expected<orvex_json::Value, std::string> read_inbox(env::McpHost& host, const orvex_wm_types::caller::Caller& caller,
                                                         const orvex_json::Value& arguments);
// The whole event, when the caller may open it; else one failure text whether it exists or not.
std::expected<orvex_json::Value, std::string> read_message(env::McpHost& host,
                                                           const orvex_wm_types::caller::Caller& caller,
                                                           const orvex_json::Value& arguments);

// Whether the address names a running coding agent of the package.
bool party_to(env::McpHost& host, std::string_view package, std::string_view address);

}  // namespace orvex_mcp_server::inbox
