#include "libs/agent/provider/orvexcode-provider/convert.h"

#include <string>
#include <utility>
#include <variant>

#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvexcode_provider::convert {

namespace cp = orvexcode_message::conversation::content_part;
namespace is = orvexcode_message::conversation::image_source;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

// How a log line shows a JSON value: its kind and its compact text, `String("{\"a\":1}")`.
std::string debug_rendering(const Value& v) {
  std::string_view kind;
  switch (v.kind()) {
    case orvex_json::Kind::Null: return "Null";
    case orvex_json::Kind::Bool: kind = "Bool"; break;
    case orvex_json::Kind::Number: kind = "Number"; break;
    case orvex_json::Kind::String: kind = "String"; break;
    case orvex_json::Kind::Array: kind = "Array"; break;
    case orvex_json::Kind::Object: kind = "Object"; break;
  }
  std::string out(kind);
  out += '(';
  orvex_json::write_value(out, v);
  out += ')';
  return out;
}

Value anthropic_tool_input(const cp::ToolUse& call) {
  if (call.input.is_object()) return call.input;
  if (!call.input.is_null()) {
    ORVEX_LOG_WARN(kLogTarget,
                   "Tool use input is not an object, wrapping in empty object tool_id={} tool_name={} input_type={}",
                   call.id, call.name, debug_rendering(call.input));
  }
  return Object{};
}

// Each tool as {"name", "description", <schema_key>}.
Array tool_objects(std::span<const ToolDefinition> tools, std::string_view schema_key) {
  Array out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    out.emplace_back(
        Object{{"name", tool.name}, {"description", tool.description}, {std::string(schema_key), tool.parameters}});
  }
  return out;
}

// One content part as an Anthropic content block.
struct AnthropicBlock {
  Value operator()(const cp::Text& p) const { return Object{{"type", "text"}, {"text", p.text}}; }
  Value operator()(const cp::Image& p) const {
    return Object{{"type", "image"}, {"source", std::visit(*this, p.source)}};
  }
  Value operator()(const is::Url& s) const { return Object{{"type", "url"}, {"url", s.url}}; }
  Value operator()(const is::Base64& s) const {
    return Object{{"type", "base64"}, {"media_type", s.media_type}, {"data", s.data}};
  }
  Value operator()(const cp::ToolUse& p) const {
    return Object{{"type", "tool_use"}, {"id", p.id}, {"name", p.name}, {"input", anthropic_tool_input(p)}};
  }
  Value operator()(const cp::ToolResult& p) const {
    return Object{{"type", "tool_result"},
                  {"tool_use_id", p.tool_use_id},
                  {"content", p.content},
                  {"is_error", p.is_error.value_or(false)}};
  }
  Value operator()(const cp::Thinking& p) const { return Object{{"type", "thinking"}, {"thinking", p.text}}; }
};

// One content part as a Google part.
struct GooglePart {
  Value operator()(const cp::Text& p) const { return Object{{"text", p.text}}; }
  Value operator()(const cp::Image& p) const { return std::visit(*this, p.source); }
  Value operator()(const is::Url& s) const { return Object{{"fileData", Object{{"fileUri", s.url}}}}; }
  Value operator()(const is::Base64& s) const {
    return Object{{"inlineData", Object{{"mimeType", s.media_type}, {"data", s.data}}}};
  }
  Value operator()(const cp::ToolUse& p) const {
    return Object{{"functionCall", Object{{"name", p.name}, {"args", p.input}}}};
  }
  Value operator()(const cp::ToolResult& p) const {
    return Object{{"functionResponse", Object{{"name", p.tool_use_id}, {"response", Object{{"content", p.content}}}}}};
  }
  Value operator()(const cp::Thinking& p) const { return Object{{"text", "[Thinking: " + p.text + "]"}}; }
};

template <class Convert>
Array each_part(std::span<const ContentPart> parts) {
  Array out;
  out.reserve(parts.size());
  for (const auto& part : parts) out.push_back(std::visit(Convert{}, part));
  return out;
}

}  // namespace

Array anthropic_tools(std::span<const ToolDefinition> tools) { return tool_objects(tools, "input_schema"); }

Array google_function_declarations(std::span<const ToolDefinition> tools) {
  return tool_objects(tools, "parameters");
}

Array anthropic_content_blocks(std::span<const ContentPart> parts) { return each_part<AnthropicBlock>(parts); }

Array google_parts(std::span<const ContentPart> parts) { return each_part<GooglePart>(parts); }

}  // namespace orvexcode_provider::convert
