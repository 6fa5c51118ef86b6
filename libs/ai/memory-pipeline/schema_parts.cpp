#include "libs/ai/memory-pipeline/schema_parts.h"

namespace memory_pipeline::schema_parts {

orvex_json::Value typed(std::string_view name) {
  orvex_json::Object out;
  out.push_back("type", orvex_json::Value(name));
  return orvex_json::Value(std::move(out));
}

orvex_json::Value array_of(orvex_json::Value items) {
  orvex_json::Object out;
  out.push_back("type", "array");
  out.push_back("items", std::move(items));
  return orvex_json::Value(std::move(out));
}

orvex_json::Value string_list() { return array_of(typed("string")); }

orvex_json::Value string_enum(std::initializer_list<std::string_view> words) {
  orvex_json::Array values;
  for (std::string_view word : words) values.push_back(orvex_json::Value(word));
  orvex_json::Object out;
  out.push_back("type", "string");
  out.push_back("enum", orvex_json::Value(std::move(values)));
  return orvex_json::Value(std::move(out));
}

orvex_json::Value observation_kinds() {
  return string_enum({"fact", "preference", "decision", "event", "task", "correction", "deletion", "confirmation"});
}

}  // namespace memory_pipeline::schema_parts
