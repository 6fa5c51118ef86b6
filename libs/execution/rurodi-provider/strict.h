// The strict form of tool parameter schemas, in which the task-protocol tools are declared under
// strict function calling: no combinator or conditional keyword but "anyOf", and every object
// schema closed, with all of its properties listed in "required" and "additionalProperties" false.
// A value the model may leave out is never an optional property: it is a required property whose
// type admits null.
//
// Every function here is pure: no state, a new value on every call, safe on any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "libs/platform/json/value.h"

namespace rurodi_provider::provider {

// The deepest nesting the walks accept; deeper fails the test and is left unchanged by the
// projection. A value's level is the number of arrays and objects it sits in, itself included:
// the top object is at level 1, the value of one of its members at level 2. Schemas come from
// outside (required-context schemas, tool definitions), and their depth must not decide how deep
// the walks recurse.
inline constexpr std::size_t kMaxSchemaDepth = 64;

// The function-tool declaration
//   {"type": "function", "function": {"name", "description", "parameters", "strict"}}
// with the keys in that order; `parameters` is stored as given.
orvex_json::Value tool_with_strictness(std::string_view name, std::string_view description,
                                       orvex_json::Value parameters, bool strict);

// The schema rewritten into the form sent under strict function calling, as a new value:
// - every object loses its keys that are excluded keywords ("if", "then", "else", "not", "allOf",
//   "oneOf", "contains", "minContains", "maxContains", "uniqueItems", "patternProperties",
//   "unevaluatedProperties") or begin with "x-rurodi-", at every depth, property names included;
//   the other keys keep their order;
// - an object whose "type" is "object" (or an array holding "object") and whose "properties" is an
//   object gets "required" listing every property in order and then "additionalProperties" false,
//   each in its old place when present, else at the end;
// - an object without "type" gets the kind of its "const" value as "type" ("null", "boolean",
//   "integer", "number", "string", "array", "object"), or else the kind shared by all elements
//   of a non-empty "enum" array; the added "type" goes to the end.
// Arrays and objects below kMaxSchemaDepth are copied as they are.
orvex_json::Value strict_transport_projection(const orvex_json::Value& schema);

// Whether the schema is in that form. A non-object passes. An object fails when it holds an
// excluded keyword; an object schema fails unless "properties" is an object, "additionalProperties"
// is false, "required" is an array and the texts in "required" are, as a set, the property names.
// Then every value of "properties", "$defs" and "definitions", the value of "items" and every
// element of an "anyOf" array must pass; nothing else is looked into. An object below
// kMaxSchemaDepth fails.
bool strict_transport_schema_compatible(const orvex_json::Value& schema);

// The same answer as strict_transport_schema_compatible: the test the provider connection makes
// before it offers a tool.
bool schema_is_strict_compatible(const orvex_json::Value& schema);

// The schema widened to admit null: a text "type" becomes [that text, "null"], an array "type"
// gains "null" unless it holds it already; "type" keeps its place. A schema with a "type" of any
// other kind, or with none, is returned as it was, with a line on standard error.
orvex_json::Value nullable(orvex_json::Value schema);

}  // namespace rurodi_provider::provider
