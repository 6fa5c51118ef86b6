#include "libs/execution/rurodi-provider/context.h"

#include <optional>
#include <string>
#include <utility>

#include "libs/execution/rurodi-provider/items.h"
#include "libs/execution/rurodi-provider/strict.h"

namespace rurodi_provider::provider {
namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

Value scope_schema() { return Object{{"type", "string"}, {"enum", Array{"subtree", "run"}}}; }

// The fact object, given its "key", "value" and "schema" properties.
Value fact_schema(Value key, Value value, Value schema) {
  Object properties;
  properties.push_back("key", std::move(key));
  properties.push_back("value", std::move(value));
  properties.push_back("schema", std::move(schema));
  properties.push_back("scope", scope_schema());
  return closed_object_schema(std::move(properties));
}

// The root: {"type": "object", ["$defs": definitions,] "properties": {"items": items}, "required":
// ["items"], "additionalProperties": false}.
Value root_schema(Value items, std::optional<Value> definitions) {
  Object root;
  root.push_back("type", "object");
  if (definitions) root.push_back("$defs", std::move(*definitions));
  root.push_back("properties", Object{});
  root.find("properties")->as_object().push_back("items", std::move(items));
  root.push_back("required", Array{"items"});
  root.push_back("additionalProperties", false);
  return root;
}

Value required_key(std::string_view key) { return Object{{"type", "string"}, {"const", key}}; }

}  // namespace

Value generic_put_context_parameters() {
  Value fact = fact_schema(
      Object{{"type", "string"}},
      Object{
          {"type", Array{"object", "array", "string", "number", "boolean", "null"}},
          {"description", "The structured fact as a native JSON value. Do not encode it as a JSON string."},
      },
      Object{{"type", Array{"string", "null"}}});
  Object items{{"type", "array"}, {"minItems", 1}};
  items.push_back("items", std::move(fact));
  return root_schema(std::move(items), std::nullopt);
}

Value put_context_parameters(const RequiredContextSchemas& schemas) {
  if (schemas.size() != 1) return generic_put_context_parameters();
  const auto& [key, schema] = *schemas.begin();
  Value projected = strict_transport_projection(schema);

  Value definitions = Object{};
  if (const Value* own = projected.find("$defs"); own != nullptr && own->is_object()) definitions = *own;
  if (definitions.as_object().contains(kRequiredContextValueDefinition)) return generic_put_context_parameters();
  // The schema's last key moves into the place of "$defs": the key order of the definition is
  // part of what is sent.
  if (Object* object = projected.if_object()) object->swap_erase("$defs");
  definitions.as_object().push_back(std::string(kRequiredContextValueDefinition), std::move(projected));

  Value fact = fact_schema(
      required_key(key), Object{{"$ref", "#/$defs/" + std::string(kRequiredContextValueDefinition)}},
      Object{{"anyOf", Array{required_key(key), Object{{"type", "null"}}}}});
  Object items{{"type", "array"}, {"minItems", 1}, {"maxItems", 1}};
  items.push_back("items", std::move(fact));
  return root_schema(std::move(items), std::move(definitions));
}

}  // namespace rurodi_provider::provider
