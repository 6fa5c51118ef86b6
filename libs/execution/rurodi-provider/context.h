// The parameters of `put_context`, with which a model persists or supersedes named context facts
// (a key, a structured value, the name of the schema the value follows, and a scope).
//
// The generic form accepts one or more facts with any key and any JSON value. With exactly one
// required-context schema the single-fact form is built instead: one fact, whose key and schema
// name must be the required key and whose value must match that key's schema, which is kept among
// the root's "$defs" as "rurodi_required_context_value". Both functions are pure.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace rurodi_provider::provider {

// From a context key to the JSON schema of that fact's value.
using RequiredContextSchemas = std::map<std::string, orvex_json::Value, std::less<>>;

// The definition name under which the single-fact form keeps the required value's schema.
inline constexpr std::string_view kRequiredContextValueDefinition = "rurodi_required_context_value";

// The single-fact form when `schemas` holds exactly one entry, else the generic form. The entry's
// schema is projected into the strict form; its own "$defs" move to the root's "$defs" (where
// references "#/$defs/…" inside it still resolve), followed by the schema itself under the
// reserved name. A schema whose "$defs" already use the reserved name gives the generic form.
orvex_json::Value put_context_parameters(const RequiredContextSchemas& schemas);

// The generic form: one or more facts, any key, any value. It is not in the strict form (its
// "value" admits an object without "properties").
orvex_json::Value generic_put_context_parameters();

}  // namespace rurodi_provider::provider
