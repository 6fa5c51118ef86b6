// Strict tool schemas: whether a tool's JSON parameter schema can be declared to the Responses
// API in strict mode and, if so, its rewrite into the strict form.
//
// The test accepts only a small vocabulary of schema keys and formats; a schema outside it is sent
// unchanged with "strict" false. The rewrite makes every declared property of an object schema
// required, closes it with "additionalProperties" false and names the type of literal schemas.
// Keys that already exist keep their place; added keys go at the end of their object.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_codex_client::tool_schema {

// The deepest nesting of schemas (the root is level 1; each "properties" value, "items" and
// "anyOf" element is one level below its parent) that the walks accept. A deeper schema counts as
// non-strict and stays unchanged, so outside input never drives the recursion without limit.
inline constexpr std::size_t kMaxDepth = 64;

// The type name a "const" or a uniform "enum" implies: "null", "boolean", "integer" (a number
// that fits a signed or unsigned 64-bit integer), "number" or "string"; none for arrays, objects,
// mixed or empty enums, and schemas with neither key.
std::optional<std::string_view> inferred_literal_type(const orvex_json::Value& schema);

// Whether the whole schema tree keeps to the strict vocabulary (and the depth bound).
bool can_normalize_strict_schema(const orvex_json::Value& schema);

// Rewrites the schema tree in place into the strict form. Levels below the depth bound are left
// as they are.
void ensure_strict_schema(orvex_json::Value& schema);

// The strict rewrite when the schema passes the test (true); otherwise the schema is untouched
// (false). The result is the tool's "strict" flag.
bool normalize(orvex_json::Value& schema);

}  // namespace orvex_codex_client::tool_schema
