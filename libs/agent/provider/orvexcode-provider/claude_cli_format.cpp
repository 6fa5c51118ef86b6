#include "libs/agent/provider/orvexcode-provider/claude_cli_format.h"

#include <utility>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"

namespace orvexcode_provider::claude_cli {

namespace {

// The "text" strings of the array's object elements, joined without separator.
std::string joined_texts(const orvex_json::Array& items) {
  std::string text;
  for (const orvex_json::Value& element : items) {
    if (const orvex_json::Value* piece = element.is_object() ? element.find("text") : nullptr) {
      if (const std::string* s = piece->if_string()) text.append(*s);
    }
  }
  return text;
}

std::optional<std::string> non_empty_string(const orvex_json::Value& object, std::string_view key) {
  const orvex_json::Value* value = object.find(key);
  const std::string* text = value != nullptr ? value->if_string() : nullptr;
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

}  // namespace

std::string ToolResultContent::text_content() const {
  if (content.is_null()) return {};
  if (const std::string* text = content.if_string()) return *text;
  if (const orvex_json::Array* items = content.if_array()) return joined_texts(*items);
  return orvex_json::to_string(content);
}

std::expected<CliMessage, orvex_json::Error> decode_line(std::string_view line) {
  return orvex_json::from_text<CliMessage>(line);
}

std::optional<std::string> extract_tool_result_output(const orvex_json::Value& value) {
  if (value.is_object()) {
    if (auto out = non_empty_string(value, "stdout")) return out;
    return non_empty_string(value, "stderr");
  }
  if (const orvex_json::Array* items = value.if_array()) {
    std::string text = joined_texts(*items);
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

}  // namespace orvexcode_provider::claude_cli

bool orvex_json::Codec<orvexcode_provider::claude_cli::ContentBlock>::decode(
    Value&& v, orvexcode_provider::claude_cli::ContentBlock& out, Failure& f) {
  namespace block = orvexcode_provider::claude_cli::content_block;
  if (!v.is_object()) return fail_type(f, v, expecting());
  const Value* tag = v.find("type");
  if (tag == nullptr) return f.at(v, Anchor::End, "missing field `type`");
  const std::string* kind = tag->if_string();
  if (kind == nullptr) return fail_type(f, *tag, "variant identifier");
  if (*kind == "text") {
    block::Text text;
    if (!Codec<block::Text>::decode(std::move(v), text, f)) return false;
    out = std::move(text);
  } else if (*kind == "tool_use") {
    block::ToolUse use;
    if (!Codec<block::ToolUse>::decode(std::move(v), use, f)) return false;
    out = std::move(use);
  } else {
    out = block::Other{};
  }
  return true;
}
