#include "libs/agent/provider/orvexcode-provider/codex_convert.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "libs/platform/json/write.h"

namespace orvexcode_provider::codex::convert {

namespace {

using orvex_codex_client::requests::ContentItem;
using orvex_codex_client::requests::ConversationItem;
using orvexcode_message::conversation::ContentPart;
using orvexcode_message::conversation::Message;
using orvexcode_message::conversation::Role;
namespace part = orvexcode_message::conversation::content_part;
namespace source = orvexcode_message::conversation::image_source;

std::string image_url(const part::Image& image) {
  if (const auto* url = std::get_if<source::Url>(&image.source)) return url->url;
  const auto& data = std::get<source::Base64>(image.source);
  return "data:" + data.media_type + ";base64," + data.data;
}

void user_items(const Message& message, std::vector<ConversationItem>& out) {
  const bool has_image =
      std::ranges::any_of(message.content, [](const ContentPart& p) { return std::holds_alternative<part::Image>(p); });
  if (has_image) {
    std::vector<ContentItem> parts;
    for (const ContentPart& p : message.content) {
      if (const auto* text = std::get_if<part::Text>(&p)) {
        parts.push_back(ContentItem::input_text(text->text));
      } else if (const auto* image = std::get_if<part::Image>(&p)) {
        parts.push_back(ContentItem::input_image(image_url(*image)));
      }
    }
    out.push_back(ConversationItem::user_parts(std::move(parts)));
    return;
  }
  for (const ContentPart& p : message.content) {
    if (const auto* text = std::get_if<part::Text>(&p)) out.push_back(ConversationItem::user_message(text->text));
  }
}

void assistant_items(const Message& message, std::vector<ConversationItem>& out) {
  for (const ContentPart& p : message.content) {
    if (const auto* text = std::get_if<part::Text>(&p)) {
      out.push_back(ConversationItem::assistant_message(text->text));
    } else if (const auto* call = std::get_if<part::ToolUse>(&p)) {
      ConversationItem item;
      item.type = "function_call";
      item.call_id = call->id;
      item.name = call->name;
      item.arguments = call->input.is_string() ? call->input.as_string() : orvex_json::to_string(call->input);
      out.push_back(std::move(item));
    }
  }
}

void tool_items(const Message& message, std::vector<ConversationItem>& out) {
  for (const ContentPart& p : message.content) {
    if (const auto* result = std::get_if<part::ToolResult>(&p)) {
      ConversationItem item;
      item.type = "function_call_output";
      item.call_id = result->tool_use_id;
      item.output = result->content;
      out.push_back(std::move(item));
    }
  }
}

}  // namespace

std::vector<ConversationItem> convert_messages(std::span<const Message> messages) {
  std::vector<ConversationItem> items;
  for (const Message& message : messages) {
    switch (message.role) {
      case Role::System: break;
      case Role::User: user_items(message, items); break;
      case Role::Assistant: assistant_items(message, items); break;
      case Role::Tool: tool_items(message, items); break;
    }
  }
  return items;
}

}  // namespace orvexcode_provider::codex::convert
