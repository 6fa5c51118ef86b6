// The messages of an OpenAI-style chat-completions request, made from a provider-neutral
// conversation. Reasoning text, tool calls outside assistant messages, tool results outside tool
// messages, the error flag of tool results and provenance do not reach the wire.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/conversation.h"

namespace orvexcode_message::chat_message_wire {

struct ImageUrl {
  std::string url;
  static auto json_record() { return orvex_json::record<ImageUrl>("ImageUrl", orvex_json::field("url", &ImageUrl::url)); }
};

// One item of a message's content array.
namespace content {
struct Text {
  std::string text;
  static auto json_record() {
    return orvex_json::record<Text>("variant Content::Text", orvex_json::field("text", &Text::text));
  }
};
struct Image {
  ImageUrl image_url;
  static auto json_record() {
    return orvex_json::record<Image>("variant Content::Image", orvex_json::field("image_url", &Image::image_url));
  }
};
}  // namespace content

using Content = std::variant<content::Text, content::Image>;

namespace content {
inline auto json_tagged(std::type_identity<Content>) {
  return orvex_json::tagged<Content>("Content", "type", orvex_json::alternative<Text>("text"),
                                     orvex_json::alternative<Image>("image_url"));
}
}  // namespace content

// A call's name and its input as compact JSON text.
struct Arguments {
  std::string name;
  std::string arguments;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Arguments>("Arguments", field("name", &Arguments::name),
                                         field("arguments", &Arguments::arguments));
  }
};

// Every call record is a function call.
enum class CallType : std::uint8_t { Function };
inline auto json_words(std::type_identity<CallType>) {
  return orvex_json::words<CallType>({{CallType::Function, "function"}});
}

struct Call {
  std::string id;
  CallType type = CallType::Function;
  Arguments function;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Call>("Call", field("id", &Call::id), field("type", &Call::type),
                                    field("function", &Call::function));
  }
};

// The wire messages, in conversation order: first the instructions (role "developer" when
// `developer_role`, else "system") when they are present, even empty; then one message per
// system, user or assistant message that yields content or a call, and one "tool" message per
// tool result of each tool message. Consecutive messages are never merged.
std::vector<orvex_json::Value> convert_messages(std::span<const conversation::Message> messages,
                                                const std::optional<std::string>& instructions,
                                                bool developer_role);

}  // namespace orvexcode_message::chat_message_wire
