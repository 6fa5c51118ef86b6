#include "desktop/mcp-server/schema.h"

#include <algorithm>

#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/white_space.h"

namespace orvex_mcp_server::schema {

namespace {

using orvex_json::Value;

constexpr int kDeepest = 4;

bool bare_key(std::string_view key) {
  if (!key.empty() && key.front() >= '0' && key.front() <= '9') return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  });
}

std::string of_type_name(std::string_view name, const Value& schema, int depth) {
  if (name == "null") return "null";
  if (name == "string") return "string";
  if (name == "number" || name == "integer") return "number";
  if (name == "boolean") return "boolean";
  if (name == "object") return object(schema, depth);
  if (name == "array") {
    const Value* items = schema.is_object() ? schema.find("items") : nullptr;
    const std::string element = items != nullptr ? ts_type(*items, depth + 1) : "unknown";
    return (element.find(' ') != std::string::npos ? "(" + element + ")" : element) + "[]";
  }
  return "unknown";
}

// The type texts of the elements of a non-empty array member ("anyOf", "oneOf"), one level down.
std::optional<std::string> alternatives(const Value& schema, std::string_view key, int depth) {
  const Value* list = schema.find(key);
  if (list == nullptr || !list->is_array() || list->as_array().empty()) return std::nullopt;
  std::vector<std::string> types;
  for (const Value& element : list->as_array()) types.push_back(ts_type(element, depth + 1));
  return orvex_text::join(types, " | ");
}

}  // namespace

std::string ts_type(const Value& schema, int depth) {
  if (depth > kDeepest) return "unknown";
  if (!schema.is_object()) return "unknown";
  if (const Value* values = schema.find("enum"); values != nullptr && values->is_array() && !values->as_array().empty()) {
    std::vector<std::string> texts;
    for (const Value& value : values->as_array()) texts.push_back(orvex_json::to_string(value));
    return orvex_text::join(texts, " | ");
  }
  if (auto any = alternatives(schema, "anyOf", depth)) return *any;
  if (auto one = alternatives(schema, "oneOf", depth)) return *one;
  if (const Value* type = schema.find("type")) {
    if (type->is_string()) return of_type_name(type->as_string(), schema, depth);
    if (type->is_array()) {
      std::vector<std::string> types;
      for (const Value& name : type->as_array()) {
        if (name.is_string()) types.push_back(ts_type(Value(orvex_json::Object{{"type", name}}), depth + 1));
      }
      return types.empty() ? "unknown" : orvex_text::join(types, " | ");
    }
  }
  if (schema.find("properties") != nullptr) return object(schema, depth);
  return "unknown";
}

std::string object(const Value& schema, int depth) {
  const Value* properties = schema.is_object() ? schema.find("properties") : nullptr;
  if (properties == nullptr || !properties->is_object()) return "Record<string, unknown>";
  if (properties->as_object().members().empty()) return "{}";
  const Value* required = schema.find("required");
  const auto is_required = [&](std::string_view key) {
    if (required == nullptr || !required->is_array()) return false;
    return std::any_of(required->as_array().begin(), required->as_array().end(),
                       [&](const Value& name) { return name.is_string() && name.as_string() == key; });
  };
  std::vector<std::string> members;
  for (const auto& [key, value] : properties->as_object().members()) {
    members.push_back((bare_key(key) ? key : orvex_json::quoted(key)) + (is_required(key) ? "" : "?") + ": " +
                      ts_type(value, depth + 1));
  }
  return "{ " + orvex_text::join(members, "; ") + " }";
}

std::string signature(const Value& schema) { return "(args: " + ts_type(schema, 0) + ")"; }

}  // namespace orvex_mcp_server::schema
