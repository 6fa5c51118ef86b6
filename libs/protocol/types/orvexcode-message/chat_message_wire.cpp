#include "libs/protocol/types/orvexcode-message/chat_message_wire.h"

#include "libs/platform/json/write.h"

namespace orvexcode_message::chat_message_wire {

namespace {

namespace part = conversation::content_part;
using conversation::Role;

std::string image_url(const conversation::ImageSource& source) {
  if (const auto* url = std::get_if<conversation::image_source::Url>(&source)) return url->url;
  const auto& inline_image = std::get<conversation::image_source::Base64>(source);
  return "data:" + inline_image.media_type + ";base64," + inline_image.data;
}

orvex_json::Value plain_message(std::string_view role, std::string_view content) {
  return orvex_json::Object{{"role", role}, {"content", content}};
}

void append_tool_results(const conversation::Message& message, std::vector<orvex_json::Value>& out) {
  for (const conversation::ContentPart& p : message.content) {
    if (const auto* result = std::get_if<part::ToolResult>(&p)) {
      out.emplace_back(orvex_json::Object{
          {"role", "tool"}, {"tool_call_id", result->tool_use_id}, {"content", result->content}});
    }
  }
}

void append_ordinary(const conversation::Message& message, std::vector<orvex_json::Value>& out) {
  std::vector<Content> items;
  std::vector<Call> calls;
  for (const conversation::ContentPart& p : message.content) {
    if (const auto* text = std::get_if<part::Text>(&p)) {
      items.emplace_back(content::Text{text->text});
    } else if (const auto* image = std::get_if<part::Image>(&p)) {
      items.emplace_back(content::Image{ImageUrl{image_url(image->source)}});
    } else if (const auto* use = std::get_if<part::ToolUse>(&p); use && message.role == Role::Assistant) {
      calls.push_back(Call{use->id, CallType::Function, Arguments{use->name, orvex_json::to_string(use->input)}});
    }
  }
  if (items.empty() && calls.empty()) return;

  orvex_json::Object wire;
  wire.push_back("role", orvex_json::word_of(message.role));
  if (items.size() == 1 && std::holds_alternative<content::Text>(items.front())) {
    wire.push_back("content", std::move(std::get<content::Text>(items.front()).text));
  } else if (items.empty()) {
    wire.push_back("content", "");
  } else {
    wire.push_back("content", orvex_json::to_value(items));
  }
  if (!calls.empty()) wire.push_back("tool_calls", orvex_json::to_value(calls));
  out.emplace_back(std::move(wire));
}

}  // namespace

std::vector<orvex_json::Value> convert_messages(std::span<const conversation::Message> messages,
                                                const std::optional<std::string>& instructions,
                                                bool developer_role) {
  std::vector<orvex_json::Value> out;
  if (instructions) out.push_back(plain_message(developer_role ? "developer" : "system", *instructions));
  for (const conversation::Message& message : messages) {
    if (message.role == Role::Tool) {
      append_tool_results(message, out);
    } else {
      append_ordinary(message, out);
    }
  }
  return out;
}

}  // namespace orvexcode_message::chat_message_wire
