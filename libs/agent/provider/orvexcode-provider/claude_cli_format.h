// The stream-json output of the Claude command-line program: one JSON object per line, of which
// the adapter reads the records below (every other key is ignored). A line that does not decode
// as a whole yields no record at all.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/json/error.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"
#include "libs/platform/json/value.h"

namespace orvexcode_provider::claude_cli {

// A block that starts, in a partial-message event.
struct StreamContentBlock {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> name;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<StreamContentBlock>("StreamContentBlock", field("type", &StreamContentBlock::type),
                                                  field("id", &StreamContentBlock::id),
                                                  field("name", &StreamContentBlock::name));
  }
};

// An increment of a block, in a partial-message event.
struct StreamDelta {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> partial_json;  // a piece of a tool call's argument text
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<StreamDelta>("StreamDelta", field("type", &StreamDelta::type),
                                           field("text", &StreamDelta::text),
                                           field("partial_json", &StreamDelta::partial_json));
  }
};

// The partial-message event of a "stream_event" line.
struct StreamEventData {
  std::string type;
  std::uint32_t index = 0;  // the content block's position
  std::optional<StreamContentBlock> content_block;
  std::optional<StreamDelta> delta;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<StreamEventData>(
        "StreamEventData", field("type", &StreamEventData::type), field("index", &StreamEventData::index, 0U),
        field("content_block", &StreamEventData::content_block), field("delta", &StreamEventData::delta));
  }
};

// Token counts of one assistant message, or (on the result line) of the whole run.
struct MessageUsage {
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> cache_creation_input_tokens;
  std::optional<std::uint64_t> cache_read_input_tokens;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<MessageUsage>(
        "MessageUsage", field("input_tokens", &MessageUsage::input_tokens),
        field("output_tokens", &MessageUsage::output_tokens),
        field("cache_creation_input_tokens", &MessageUsage::cache_creation_input_tokens),
        field("cache_read_input_tokens", &MessageUsage::cache_read_input_tokens));
  }
  friend bool operator==(const MessageUsage&, const MessageUsage&) = default;
};
using CliUsage = MessageUsage;

namespace content_block {
struct Text {
  std::string text;
  static auto json_record() { return orvex_json::record<Text>("Text", orvex_json::field("text", &Text::text)); }
};
struct ToolUse {
  std::string id;
  std::string name;
  orvex_json::Value input;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolUse>("ToolUse", field("id", &ToolUse::id), field("name", &ToolUse::name),
                                       field("input", &ToolUse::input));
  }
};
// Any other kind of block (thinking among them): nothing of it is read.
struct Other {};
}  // namespace content_block

// A block of a whole assistant message, tagged by "type"; an unknown kind is `Other`.
using ContentBlock = std::variant<content_block::Text, content_block::ToolUse, content_block::Other>;

}  // namespace orvexcode_provider::claude_cli

template <>
struct orvex_json::Codec<orvexcode_provider::claude_cli::ContentBlock> {
  static std::string_view expecting() { return "internally tagged enum ContentBlock"; }
  static bool decode(Value&& v, orvexcode_provider::claude_cli::ContentBlock& out, Failure& f);
};

namespace orvexcode_provider::claude_cli {

struct AssistantMessage {
  std::vector<ContentBlock> content;
  std::optional<MessageUsage> usage;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<AssistantMessage>("AssistantMessage", field("content", &AssistantMessage::content),
                                                field("usage", &AssistantMessage::usage));
  }
};

// One element of a user message's content: a tool result.
struct ToolResultContent {
  std::string type;
  std::string tool_use_id;
  orvex_json::Value content;
  bool is_error = false;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolResultContent>(
        "ToolResultContent", field("type", &ToolResultContent::type, std::string()),
        field("tool_use_id", &ToolResultContent::tool_use_id),
        field("content", &ToolResultContent::content, orvex_json::Value()),
        field("is_error", &ToolResultContent::is_error, false));
  }

  // The content as text: "" for null, a string as it is, the "text" strings of an array's object
  // elements joined without separator, anything else as its compact JSON.
  std::string text_content() const;
};

struct UserMessage {
  std::vector<ToolResultContent> content;
  static auto json_record() {
    return orvex_json::record<UserMessage>("UserMessage", orvex_json::field("content", &UserMessage::content));
  }
};

namespace cli_message {
struct System {
  std::optional<std::string> session_id;
  static auto json_record() {
    return orvex_json::record<System>("System", orvex_json::field("session_id", &System::session_id));
  }
};
struct Assistant {
  AssistantMessage message;
  std::optional<std::string> session_id;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Assistant>("Assistant", field("message", &Assistant::message),
                                         field("session_id", &Assistant::session_id));
  }
};
struct User {
  UserMessage message;
  std::optional<orvex_json::Value> tool_use_result;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<User>("User", field("message", &User::message),
                                    field("tool_use_result", &User::tool_use_result));
  }
};
struct Result {
  std::string result;
  bool is_error = false;
  std::optional<CliUsage> usage;
  std::optional<std::string> session_id;
  std::optional<double> total_cost_usd;
  std::optional<std::uint32_t> num_turns;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Result>("Result", field("result", &Result::result),
                                      field("is_error", &Result::is_error, false), field("usage", &Result::usage),
                                      field("session_id", &Result::session_id),
                                      field("total_cost_usd", &Result::total_cost_usd),
                                      field("num_turns", &Result::num_turns));
  }
};
struct StreamEvent {
  StreamEventData event;
  static auto json_record() {
    return orvex_json::record<StreamEvent>("StreamEvent", orvex_json::field("event", &StreamEvent::event));
  }
};

}  // namespace cli_message

// One output line, tagged by "type".
using CliMessage = std::variant<cli_message::System, cli_message::Assistant, cli_message::User, cli_message::Result,
                                cli_message::StreamEvent>;

namespace cli_message {
inline auto json_tagged(std::type_identity<CliMessage>) {
  return orvex_json::tagged<CliMessage>("CliMessage", "type", orvex_json::alternative<System>("system"),
                                        orvex_json::alternative<Assistant>("assistant"),
                                        orvex_json::alternative<User>("user"), orvex_json::alternative<Result>("result"),
                                        orvex_json::alternative<StreamEvent>("stream_event"));
}
}  // namespace cli_message

// Reads one line (without its line end) as exactly one JSON value and decodes it; the error
// carries the reader's or the decoder's message.
std::expected<CliMessage, orvex_json::Error> decode_line(std::string_view line);

// The command output that a user line's "tool_use_result" carries: an object's non-empty
// "stdout", else its non-empty "stderr"; an array's object elements' "text" strings joined when
// that is not empty; nothing otherwise.
std::optional<std::string> extract_tool_result_output(const orvex_json::Value& value);

}  // namespace orvexcode_provider::claude_cli

