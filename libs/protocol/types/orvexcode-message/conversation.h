// The provider-neutral conversation: the one shape in which every model call receives what has
// been said so far. A conversation is an ordered list of `Message` values; each has a role, its
// content parts in order and, for the person's own input, where that input came from.
//
// Tagged variants keep their alternatives in a namespace named after the variant
// (`content_part::Text`, `image_source::Url`, `input_origin::Memory`). Every value is plain data:
// copying copies everything.
//
// JSON: a message and its parts are written only; the provenance records are read and written.
// Optional fields are left out when absent, never written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/platform/json/tagged.h"
#include "libs/platform/json/value.h"

namespace orvexcode_message::conversation {

enum class Role : std::uint8_t { System, User, Assistant, Tool };

inline auto json_words(std::type_identity<Role>) {
  return orvex_json::words<Role>(
      {{Role::System, "system"}, {Role::User, "user"}, {Role::Assistant, "assistant"}, {Role::Tool, "tool"}});
}

// The variant's name, as debug and log lines show a role ("Assistant").
std::string_view role_name(Role role) noexcept;

namespace image_source {

struct Base64 {
  std::string media_type;  // the image's MIME type
  std::string data;        // the image bytes in standard base64
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Base64>("variant ImageSource::Base64", field("media_type", &Base64::media_type),
                                      field("data", &Base64::data));
  }
  friend bool operator==(const Base64&, const Base64&) = default;
};

struct Url {
  std::string url;
  static auto json_record() {
    return orvex_json::record<Url>("variant ImageSource::Url", orvex_json::field("url", &Url::url));
  }
  friend bool operator==(const Url&, const Url&) = default;
};

}  // namespace image_source

using ImageSource = std::variant<image_source::Base64, image_source::Url>;

namespace image_source {
inline auto json_tagged(std::type_identity<ImageSource>) {
  return orvex_json::tagged<ImageSource>("ImageSource", "type", orvex_json::alternative<Base64>("base64"),
                                         orvex_json::alternative<Url>("url"));
}
}  // namespace image_source

namespace content_part {

struct Text {
  std::string text;
  static auto json_record() {
    return orvex_json::record<Text>("variant ContentPart::Text", orvex_json::field("text", &Text::text));
  }
  friend bool operator==(const Text&, const Text&) = default;
};

struct Image {
  ImageSource source;
  static auto json_record() {
    return orvex_json::record<Image>("variant ContentPart::Image", orvex_json::field("source", &Image::source));
  }
  friend bool operator==(const Image&, const Image&) = default;
};

// A tool call made by the assistant; `input` is the call's arguments as any JSON value.
struct ToolUse {
  std::string id;
  std::string name;
  orvex_json::Value input;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolUse>("variant ContentPart::ToolUse", field("id", &ToolUse::id),
                                       field("name", &ToolUse::name), field("input", &ToolUse::input));
  }
  friend bool operator==(const ToolUse&, const ToolUse&) = default;
};

// The result of the call whose id is `tool_use_id`.
struct ToolResult {
  std::string tool_use_id;
  std::string content;
  std::optional<bool> is_error;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolResult>("variant ContentPart::ToolResult",
                                          field("tool_use_id", &ToolResult::tool_use_id),
                                          field("content", &ToolResult::content),
                                          field("is_error", &ToolResult::is_error));
  }
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

// Reasoning text produced by the model.
struct Thinking {
  std::string text;
  static auto json_record() {
    return orvex_json::record<Thinking>("variant ContentPart::Thinking",
                                        orvex_json::field("text", &Thinking::text));
  }
  friend bool operator==(const Thinking&, const Thinking&) = default;
};

}  // namespace content_part

using ContentPart =
    std::variant<content_part::Text, content_part::Image, content_part::ToolUse, content_part::ToolResult,
                 content_part::Thinking>;

namespace content_part {
inline auto json_tagged(std::type_identity<ContentPart>) {
  using orvex_json::alternative;
  return orvex_json::tagged<ContentPart>("ContentPart", "type", alternative<Text>("text"),
                                         alternative<Image>("image"), alternative<ToolUse>("tool_use"),
                                         alternative<ToolResult>("tool_result"),
                                         alternative<Thinking>("thinking"));
}
}  // namespace content_part

// Where an input of the person's turn came from.
namespace input_origin {

struct Memory {
  std::string source_id;  // the memory source it was taken from
  static auto json_record() {
    return orvex_json::record<Memory>("variant InputOrigin::Memory",
                                      orvex_json::field("source_id", &Memory::source_id));
  }
  friend bool operator==(const Memory&, const Memory&) = default;
};

struct Tool {
  std::string call_id;  // the tool call that produced it
  static auto json_record() {
    return orvex_json::record<Tool>("variant InputOrigin::Tool", orvex_json::field("call_id", &Tool::call_id));
  }
  friend bool operator==(const Tool&, const Tool&) = default;
};

struct Approval {
  std::string call_id;  // the tool call whose approval it answers
  static auto json_record() {
    return orvex_json::record<Approval>("variant InputOrigin::Approval",
                                        orvex_json::field("call_id", &Approval::call_id));
  }
  friend bool operator==(const Approval&, const Approval&) = default;
};

}  // namespace input_origin

using InputOrigin = std::variant<input_origin::Memory, input_origin::Tool, input_origin::Approval>;

namespace input_origin {
inline auto json_tagged(std::type_identity<InputOrigin>) {
  using orvex_json::alternative;
  return orvex_json::tagged<InputOrigin>("InputOrigin", "type", alternative<Memory>("memory"),
                                         alternative<Tool>("tool"), alternative<Approval>("approval"));
}
}  // namespace input_origin

// One skill named in the person's input text. The offsets are carried and stored as given.
struct SkillBinding {
  std::uint64_t raw_start = 0;
  std::uint64_t raw_end = 0;
  std::string name;
  std::string path;
  std::optional<std::string> display_source;  // the shown text, when it differs from the raw text
  bool owns_trailing_separator = false;       // the mention's span takes in the separator after it

  static auto json_record() {
    using orvex_json::field;
    using S = SkillBinding;
    return orvex_json::record<S>("SkillBinding", field("raw_start", &S::raw_start), field("raw_end", &S::raw_end),
                                 field("name", &S::name), field("path", &S::path),
                                 field("display_source", &S::display_source),
                                 field("owns_trailing_separator", &S::owns_trailing_separator, false));
  }
  friend bool operator==(const SkillBinding&, const SkillBinding&) = default;
};

// Which input and turn a message of the person belongs to, where it came from and which skills its
// text named.
struct UserInputProvenance {
  std::string input_id;
  std::string turn_id;
  std::optional<InputOrigin> origin;
  std::vector<SkillBinding> skills;

  static auto json_record() {
    using orvex_json::field;
    using S = UserInputProvenance;
    return orvex_json::record<S>("UserInputProvenance", field("input_id", &S::input_id),
                                 field("turn_id", &S::turn_id), field("origin", &S::origin),
                                 field("skills", &S::skills, orvex_json::defaulted).skip_if(orvex_json::if_empty));
  }
  friend bool operator==(const UserInputProvenance&, const UserInputProvenance&) = default;
};

struct Message {
  Role role = Role::User;
  std::vector<ContentPart> content;
  std::optional<UserInputProvenance> provenance;

  // A person's message: role User, one text part holding `text` (even when empty), no provenance.
  static Message user(std::string text);

  // The texts of the text parts joined in order with nothing between them; reasoning, image and
  // tool parts add nothing.
  std::string text() const;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Message>("Message", field("role", &Message::role),
                                       field("content", &Message::content),
                                       field("provenance", &Message::provenance));
  }
  friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace orvexcode_message::conversation
