// The MCP tool result of one text: {"content": [{"type": "text", "text"}], "isError"}.
#pragma once

#include <string>
#include <utility>

#include "libs/platform/json/value.h"

namespace orvex_mcp_server {

inline orvex_json::Value text_result(std::string text, bool is_error) {
  using orvex_json::Object;
  using orvex_json::Value;
  return Value(Object{
      {"content", Value(orvex_json::Array{Value(Object{{"type", Value("text")}, {"text", Value(std::move(text))}})})},
      {"isError", Value(is_error)}});
}

}  // namespace orvex_mcp_server
