#include "libs/agent/provider/orvexcode-provider/codex_structured_output.h"

#include <algorithm>
#include <string_view>

namespace orvexcode_provider::codex::structured_output {

namespace {

using error::ProviderError;

ProviderError unsupported() {
  return ProviderError{error::provider_error::InvalidResponse{"Invalid or unsupported response_format"}};
}

bool valid_schema_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The members of a "json_schema" object, or none when one breaks the rules.
std::optional<orvex_json::Object> schema_format(const orvex_json::Object& schema) {
  for (const auto& [key, value] : schema) {
    if (key == "name") {
      if (!value.is_string() || !valid_schema_name(value.as_string())) return std::nullopt;
    } else if (key == "schema") {
      if (!value.is_object()) return std::nullopt;
    } else if (key == "strict") {
      if (!value.is_bool()) return std::nullopt;
    } else if (key == "description") {
      if (!value.is_string()) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (!schema.contains("name") || !schema.contains("schema")) return std::nullopt;
  orvex_json::Object format = schema;
  format.push_back("type", "json_schema");
  return format;
}

}  // namespace

std::expected<std::optional<orvex_json::Value>, ProviderError> text_config(
    const std::optional<orvex_json::Value>& provider_options) {
  if (!provider_options || !provider_options->is_object()) return std::nullopt;
  const orvex_json::Value* requested = provider_options->find("response_format");
  if (requested == nullptr) return std::nullopt;
  const orvex_json::Object* format = requested->if_object();
  if (format == nullptr) return std::unexpected(unsupported());
  const orvex_json::Value* type = format->find("type");
  if (type == nullptr || !type->is_string()) return std::unexpected(unsupported());

  const std::string& kind = type->as_string();
  if (kind == "text" || kind == "json_object") {
    if (format->size() != 1) return std::unexpected(unsupported());
    return orvex_json::Value(orvex_json::Object{{"format", *requested}});
  }
  if (kind == "json_schema") {
    if (format->size() != 2) return std::unexpected(unsupported());
    const orvex_json::Value* schema = format->find("json_schema");
    if (schema == nullptr || !schema->is_object()) return std::unexpected(unsupported());
    std::optional<orvex_json::Object> made = schema_format(schema->as_object());
    if (!made) return std::unexpected(unsupported());
    return orvex_json::Value(orvex_json::Object{{"format", orvex_json::Value(std::move(*made))}});
  }
  return std::unexpected(unsupported());
}

}  // namespace orvexcode_provider::codex::structured_output
