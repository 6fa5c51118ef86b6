#include "libs/agent/provider/codex-client/tool_schema.h"

#include <algorithm>
#include <array>
#include <string>

#include "libs/platform/json/number.h"

namespace orvex_codex_client::tool_schema {
namespace {

using orvex_json::Array;
using orvex_json::Kind;
using orvex_json::Object;
using orvex_json::Value;

// The keys a strict schema object may hold; any other ("oneOf", "allOf", "default", ...) makes
// the schema non-strict.
constexpr std::array<std::string_view, 19> kAllowedKeys = {
    "type",        "enum",      "items",     "anyOf",      "const",
    "title",       "required",  "minItems",  "maxItems",   "properties",
    "multipleOf",  "additionalProperties",   "minimum",    "maximum",
    "pattern",     "description", "minLength", "maxLength", "format",
};

// The values "format" may take.
constexpr std::array<std::string_view, 9> kAllowedFormats = {
    "time", "date", "ipv4", "ipv6", "uuid", "email", "duration", "hostname", "date-time",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The type name of one literal value; none for arrays and objects.
std::optional<std::string_view> literal_type(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Number:
      return orvex_json::classify_number(v.number_text()).kind == orvex_json::NumberClass::Float
                 ? "number"
                 : "integer";
    case Kind::String:
      return "string";
    case Kind::Array:
    case Kind::Object:
      return std::nullopt;
  }
  return std::nullopt;
}

bool strict_at(const Value& schema, std::size_t depth) {
  if (depth > kMaxDepth) return false;
  const Object* obj = schema.if_object();
  if (obj == nullptr) return false;
  for (const auto& [key, value] : *obj) {
    if (!listed(kAllowedKeys, key)) return false;
  }
  if (const Value* extra = obj->find("additionalProperties");
      extra != nullptr && !(extra->is_bool() && !extra->as_bool())) {
    return false;
  }
  if (!obj->contains("type") && !obj->contains("anyOf") && !inferred_literal_type(schema)) return false;
  if (const Value* format = obj->find("format");
      format != nullptr && !(format->is_string() && listed(kAllowedFormats, format->as_string()))) {
    return false;
  }
  if (const Value* properties = obj->find("properties"); properties != nullptr && properties->is_object()) {
    for (const auto& [name, property] : properties->as_object()) {
      if (!strict_at(property, depth + 1)) return false;
    }
  }
  if (const Value* items = obj->find("items"); items != nullptr && !strict_at(*items, depth + 1)) return false;
  if (const Value* any_of = obj->find("anyOf"); any_of != nullptr && any_of->is_array()) {
    for (const Value& branch : any_of->as_array()) {
      if (!strict_at(branch, depth + 1)) return false;
    }
  }
  return true;
}

void ensure_at(Value& schema, std::size_t depth) {
  if (depth > kMaxDepth) return;
  Object* obj = schema.if_object();
  if (obj == nullptr) return;

  if (!obj->contains("type")) {
    if (auto type = inferred_literal_type(schema)) obj->set("type", std::string(*type));
  }

  const Value* type = obj->find("type");
  const bool typed_object = type != nullptr && type->is_string() && type->as_string() == "object";
  if (typed_object || obj->contains("properties")) {
    obj->set("additionalProperties", false);
    if (typed_object && !obj->contains("properties")) obj->set("properties", Object{});
    if (const Object* properties = obj->find("properties")->if_object()) {
      Array names;
      names.reserve(properties->size());
      for (const auto& [name, property] : *properties) names.emplace_back(name);
      obj->set("required", std::move(names));
    }
  }

  if (Value* properties = obj->find("properties"); properties != nullptr && properties->is_object()) {
    for (auto& [name, property] : properties->as_object()) ensure_at(property, depth + 1);
  }
  if (Value* items = obj->find("items")) ensure_at(*items, depth + 1);
  for (std::string_view list : {"allOf", "anyOf", "oneOf"}) {
    Value* branches = obj->find(list);
    if (branches == nullptr || !branches->is_array()) continue;
    for (Value& branch : branches->as_array()) ensure_at(branch, depth + 1);
  }
  if (Value* extra = obj->find("additionalProperties"); extra != nullptr && extra->is_object()) {
    ensure_at(*extra, depth + 1);
  }
}

}  // namespace

std::optional<std::string_view> inferred_literal_type(const Value& schema) {
  if (const Value* constant = schema.find("const")) return literal_type(*constant);
  const Value* choices = schema.find("enum");
  if (choices == nullptr || !choices->is_array() || choices->as_array().empty()) return std::nullopt;
  std::optional<std::string_view> common;
  for (const Value& choice : choices->as_array()) {
    auto type = literal_type(choice);
    if (!type || (common && *common != *type)) return std::nullopt;
    common = type;
  }
  return common;
}

bool can_normalize_strict_schema(const Value& schema) { return strict_at(schema, 1); }

void ensure_strict_schema(Value& schema) { ensure_at(schema, 1); }

bool normalize(Value& schema) {
  if (!can_normalize_strict_schema(schema)) return false;
  ensure_strict_schema(schema);
  return true;
}

}  // namespace orvex_codex_client::tool_schema
