// The small pieces the stages' reply schemas are made of; every property object has "type" first
// and "enum" or "items" after it.
#pragma once

#include <initializer_list>
#include <string_view>

#include "libs/platform/json/value.h"

namespace memory_pipeline::schema_parts {

// {"type": <name>}.
orvex_json::Value typed(std::string_view name);
// {"type": "array", "items": <items>}.
orvex_json::Value array_of(orvex_json::Value items);
// {"type": "array", "items": {"type": "string"}}.
orvex_json::Value string_list();
// {"type": "string", "enum": [<words>]}.
orvex_json::Value string_enum(std::initializer_list<std::string_view> words);
// The eight observation kinds in their order.
orvex_json::Value observation_kinds();

}  // namespace memory_pipeline::schema_parts
