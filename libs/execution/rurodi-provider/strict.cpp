#include "libs/execution/rurodi-provider/strict.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "libs/execution/rurodi-model/diagnostics.h"
#include "libs/platform/json/number.h"
#include "libs/platform/json/write.h"

namespace rurodi_provider::provider {
namespace {

using orvex_json::Array;
using orvex_json::Kind;
using orvex_json::Object;
using orvex_json::Value;

// The keywords the strict form does not allow (exact, case-sensitive).
constexpr std::array<std::string_view, 12> kExcludedKeywords = {
    "if",       "then",        "else",        "not",         "allOf",             "oneOf",
    "contains", "minContains", "maxContains", "uniqueItems", "patternProperties", "unevaluatedProperties",
};

// The program's own annotations, dropped from what is sent.
constexpr std::string_view kAnnotationPrefix = "x-rurodi-";

bool is_excluded_keyword(std::string_view key) {
  return std::find(kExcludedKeywords.begin(), kExcludedKeywords.end(), key) != kExcludedKeywords.end();
}

// Whether "type" is the text "object" or an array holding it.
bool is_object_schema(const Object& schema) {
  const Value* type = schema.find("type");
  if (type == nullptr) return false;
  if (const std::string* text = type->if_string()) return *text == "object";
  if (const Array* types = type->if_array()) {
    return std::any_of(types->begin(), types->end(),
                       [](const Value& t) { return t.is_string() && t.as_string() == "object"; });
  }
  return false;
}

// The name the projection gives the kind of a value when it infers a "type".
std::string_view kind_name(const Value& value) {
  switch (value.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Number:
      return orvex_json::classify_number(value.number_text()).kind == orvex_json::NumberClass::Float ? "number"
                                                                                                      : "integer";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "null";
}

// The "type" that "const", or else a uniform non-empty "enum", implies.
std::optional<std::string_view> inferred_type(const Object& schema) {
  if (const Value* constant = schema.find("const")) return kind_name(*constant);
  const Value* values = schema.find("enum");
  if (values == nullptr || !values->is_array() || values->as_array().empty()) return std::nullopt;
  const Array& list = values->as_array();
  std::string_view first = kind_name(list.front());
  bool uniform = std::all_of(list.begin(), list.end(), [&](const Value& v) { return kind_name(v) == first; });
  if (!uniform) return std::nullopt;
  return first;
}

Value project(const Value& value, std::size_t level) {
  if (!value.is_array() && !value.is_object()) return value;
  if (level > kMaxSchemaDepth) return value;
  if (const Array* items = value.if_array()) {
    Array out;
    out.reserve(items->size());
    for (const Value& item : *items) out.push_back(project(item, level + 1));
    return out;
  }

  const Object& in = value.as_object();
  Object out;
  out.reserve(in.size() + 2);
  for (const auto& [key, member] : in) {
    if (is_excluded_keyword(key) || key.starts_with(kAnnotationPrefix)) continue;
    out.push_back(key, project(member, level + 1));
  }

  const Value* properties = out.find("properties");
  if (is_object_schema(in) && properties != nullptr && properties->is_object()) {
    Array required;
    required.reserve(properties->as_object().size());
    for (const auto& [name, property] : properties->as_object()) required.emplace_back(name);
    out.set("required", std::move(required));
    out.set("additionalProperties", false);
  }

  if (!out.contains("type")) {
    if (std::optional<std::string_view> type = inferred_type(out)) out.push_back("type", *type);
  }
  return out;
}

bool compatible(const Value& value, std::size_t level) {
  const Object* schema = value.if_object();
  if (schema == nullptr) return true;
  if (level > kMaxSchemaDepth) return false;

  for (const auto& [key, member] : *schema) {
    if (is_excluded_keyword(key)) return false;
  }

  const Value* properties = schema->find("properties");
  if (is_object_schema(*schema)) {
    const Value* closed = schema->find("additionalProperties");
    const Value* required = schema->find("required");
    if (properties == nullptr || !properties->is_object()) return false;
    if (closed == nullptr || !closed->is_bool() || closed->as_bool()) return false;
    if (required == nullptr || !required->is_array()) return false;
    std::set<std::string_view> listed;
    for (const Value& name : required->as_array()) {
      if (name.is_string()) listed.insert(name.as_string());
    }
    std::set<std::string_view> declared;
    for (const auto& [name, property] : properties->as_object()) declared.insert(name);
    if (listed != declared) return false;
  }

  // The members of these maps are subschemas two levels down: the map is one level, its value the next.
  for (std::string_view map : {"properties", "$defs", "definitions"}) {
    const Value* members = schema->find(map);
    if (members == nullptr || !members->is_object()) continue;
    for (const auto& [name, subschema] : members->as_object()) {
      if (!compatible(subschema, level + 2)) return false;
    }
  }
  if (const Value* items = schema->find("items"); items != nullptr && !compatible(*items, level + 1)) return false;
  if (const Value* any_of = schema->find("anyOf"); any_of != nullptr && any_of->is_array()) {
    for (const Value& branch : any_of->as_array()) {
      if (!compatible(branch, level + 2)) return false;
    }
  }
  return true;
}

}  // namespace

Value tool_with_strictness(std::string_view name, std::string_view description, Value parameters, bool strict) {
  Object function;
  function.push_back("name", name);
  function.push_back("description", description);
  function.push_back("parameters", std::move(parameters));
  function.push_back("strict", strict);
  Object tool;
  tool.push_back("type", "function");
  tool.push_back("function", std::move(function));
  return tool;
}

Value strict_transport_projection(const Value& schema) { return project(schema, 1); }

bool strict_transport_schema_compatible(const Value& schema) { return compatible(schema, 1); }

bool schema_is_strict_compatible(const Value& schema) { return strict_transport_schema_compatible(schema); }

Value nullable(Value schema) {
  Object* object = schema.if_object();
  Value* type = object != nullptr ? object->find("type") : nullptr;
  if (type == nullptr) {
    rurodi_model::diagnostics::print_stderr_line("nullable() called on a schema with no `type`; left as is");
  } else if (type->is_string()) {
    std::string single = std::move(type->as_string());
    *type = Array{Value(std::move(single)), Value("null")};
  } else if (type->is_array()) {
    Array& types = type->as_array();
    bool has_null = std::any_of(types.begin(), types.end(),
                                [](const Value& t) { return t.is_string() && t.as_string() == "null"; });
    if (!has_null) types.emplace_back("null");
  } else {
    rurodi_model::diagnostics::print_stderr_line(
        "nullable() got a `type` that is neither string nor array: " + orvex_json::to_string(*type));
  }
  return schema;
}

}  // namespace rurodi_provider::provider
