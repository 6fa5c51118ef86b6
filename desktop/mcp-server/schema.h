// A JSON Schema written as a TypeScript-like signature, to tell an agent in one line what a tool
// takes: "(args: { query: string; limit?: number })". Deeper than four levels is "unknown".
#pragma once

#include <string>

#include "libs/platform/json/value.h"

namespace orvex_mcp_server::schema {

// "(args: <the type of the schema>)".
std::string signature(const orvex_json::Value& schema);
// The type text of the schema at `depth` (0 at the top).
std::string ts_type(const orvex_json::Value& schema, int depth);
// The object text: "{ a: string; b?: number }", "{}" or "Record<string, unknown>".
std::string object(const orvex_json::Value& schema, int depth);

}  // namespace orvex_mcp_server::schema
