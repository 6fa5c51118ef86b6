#include "libs/agent/provider/codex-client/events.h"

#include <array>
#include <limits>
#include <utility>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_codex_client::events {

namespace {

using orvex_json::Value;

// What `parse` does with the data of a known event type (other than "done", "error" and
// "rate_limits.updated", which are taken first).
enum class Shape : unsigned char {
  SessionCreated,
  ConversationCreated,
  Created,
  Completed,
  ContentPartAdded,
  ContentPartDone,
  TextDelta,
  TextDone,
  ToolCallCreated,
  ToolCallDone,
  ArgumentsDelta,
  OutputItemAdded,
  OutputItemDone,
};

struct KnownType {
  std::string_view type;
  Shape shape;
};

constexpr std::array kKnownTypes{
    KnownType{"response.output_text.delta", Shape::TextDelta},
    KnownType{"response.text.delta", Shape::TextDelta},
    KnownType{"response.function_call_arguments.delta", Shape::ArgumentsDelta},
    KnownType{"response.tool_call.delta", Shape::ArgumentsDelta},
    KnownType{"response.output_text.done", Shape::TextDone},
    KnownType{"response.content_part.added", Shape::ContentPartAdded},
    KnownType{"response.content_part.done", Shape::ContentPartDone},
    KnownType{"response.output_item.added", Shape::OutputItemAdded},
    KnownType{"response.output_item.done", Shape::OutputItemDone},
    KnownType{"response.tool_call.created", Shape::ToolCallCreated},
    KnownType{"response.tool_call.done", Shape::ToolCallDone},
    KnownType{"response.created", Shape::Created},
    KnownType{"response.in_progress", Shape::Created},
    KnownType{"response.completed", Shape::Completed},
    KnownType{"response.done", Shape::Completed},
    KnownType{"session.created", Shape::SessionCreated},
    KnownType{"conversation.created", Shape::ConversationCreated},
};

const KnownType* known_type(std::string_view type) {
  for (const KnownType& k : kKnownTypes) {
    if (k.type == type) return &k;
  }
  return nullptr;
}

// Whether the data of the shape is decoded into records, which refuse a key given twice and so
// need the members as written.
bool decodes_records(Shape shape) {
  switch (shape) {
    case Shape::Created:
    case Shape::Completed:
    case Shape::ContentPartAdded:
    case Shape::ContentPartDone:
    case Shape::ToolCallCreated:
    case Shape::ToolCallDone:
    case Shape::ArgumentsDelta: return true;
    default: return false;
  }
}

// The member of an object, the last one when the key is given more than once (as a JSON value
// reads it); null for other values or a missing key.
Value* member(Value& v, std::string_view key) {
  orvex_json::Object* object = v.if_object();
  if (object == nullptr) return nullptr;
  Value* hit = nullptr;
  for (auto& [k, item] : *object) {
    if (k == key) hit = &item;
  }
  return hit;
}

// The member's string, empty when it is missing or not a string.
std::string string_at(Value& v, std::string_view key) {
  Value* m = member(v, key);
  return m != nullptr && m->is_string() ? std::move(m->as_string()) : std::string();
}

std::optional<std::string> optional_string_at(Value& v, std::string_view key) {
  Value* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return std::move(m->as_string());
}

// Decodes the value into `out`; a failure is the decoder's text with the place in `data` it
// concerns.
template <class T>
std::optional<std::string> decode_into(Value&& v, T& out, std::string_view data) {
  orvex_json::Failure f;
  if (orvex_json::Codec<T>::decode(std::move(v), out, f)) return std::nullopt;
  return orvex_json::text_failure(data, std::move(f)).to_string();
}

// The event `Alt` whose record is decoded from the member `key` of the data (null when missing)
// straight into its place, with the data's "item_id" where the event has one.
template <class Alt, class T>
std::expected<ResponseEvent, std::string> with_record(Value& v, std::string_view key, std::string_view data,
                                                      T Alt::*record) {
  ResponseEvent event{Alt{}};
  Alt& alt = std::get<Alt>(event.value);
  if constexpr (requires { alt.item_id; }) alt.item_id = string_at(v, "item_id");
  Value* m = member(v, key);
  if (auto failed = decode_into(m != nullptr ? std::move(*m) : Value(), alt.*record, data))
    return std::unexpected(std::move(*failed));
  return event;
}

// The event `Alt` whose record is the whole data, read keeping every member as written.
template <class Alt, class T>
std::expected<ResponseEvent, std::string> from_data(std::string_view data, T Alt::*record) {
  auto read = orvex_json::read_keeping_duplicates(data);
  if (!read) return std::unexpected(read.error().to_string());
  ResponseEvent event{Alt{}};
  if (auto failed = decode_into(std::move(*read), std::get<Alt>(event.value).*record, data))
    return std::unexpected(std::move(*failed));
  return event;
}

// The tool call an output item that is a function call starts or finishes, built in the event
// `Alt`; any other item gives `Unrecognised` with the data.
template <class Alt>
ResponseEvent output_item(std::string_view event_type, Value& data) {
  Value* item = member(data, "item");
  Value* type = item != nullptr ? member(*item, "type") : nullptr;
  if (type == nullptr || !type->is_string() || type->as_string() != "function_call")
    return ResponseEvent{event::Unrecognised{std::string(event_type), std::move(data)}};
  ResponseEvent event{Alt{}};
  Alt& alt = std::get<Alt>(event.value);
  alt.item_id = string_at(*item, "id");
  ToolCall& call = alt.tool_call;
  std::optional<std::string> call_id = optional_string_at(*item, "call_id");
  call.id = call_id ? std::move(*call_id) : alt.item_id;
  call.type = "function";
  call.name = optional_string_at(*item, "name");
  call.arguments = optional_string_at(*item, "arguments");
  call.function = FunctionCall{call.name.value_or(std::string()), call.arguments.value_or(std::string()), {}};
  return event;
}

std::string trimmed(std::string_view text) { return std::string(orvex_text::trim(text)); }

// An unsigned integer that fits 32 bits at `outer` → `inner` of the catch-all, else 0.
std::uint32_t nested_u32(const orvex_json::Object& extra, std::string_view outer, std::string_view inner) {
  const Value* details = extra.find(outer);
  const Value* count = details != nullptr ? details->find(inner) : nullptr;
  if (count == nullptr || !count->is_number()) return 0;
  const std::optional<std::uint64_t> n = count->to_u64();
  return n && *n <= std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(*n) : 0;
}

constexpr std::size_t kSummaryPayloadChars = 400;

}  // namespace

std::uint32_t ResponseUsage::reasoning_output_tokens() const {
  return nested_u32(extra, "output_tokens_details", "reasoning_tokens");
}

std::uint32_t ResponseUsage::cached_input_tokens() const {
  if (cached_tokens) return *cached_tokens;
  return nested_u32(extra, "input_tokens_details", "cached_tokens");
}

std::vector<const ToolCall*> Response::tool_calls() const {
  std::vector<const ToolCall*> calls;
  for (const OutputItem& item : output) {
    for (const ContentPart& part : item.content) {
      if (part.tool_call) {
        calls.push_back(&*part.tool_call);
        break;
      }
    }
  }
  return calls;
}

std::string EventError::error_code() const {
  std::string own = trimmed(code);
  if (!own.empty()) return own;
  const Value* error = extra.find("error");
  const Value* nested = error != nullptr ? error->find("code") : nullptr;
  if (nested != nullptr && nested->is_string()) return trimmed(nested->as_string());
  return {};
}

std::string EventError::summary() const {
  std::string out;
  auto add = [&out](std::string_view part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  std::string_view text = orvex_text::trim(message);
  if (text.empty()) {
    for (const auto& [key, item] : extra) {
      const Value* nested = item.is_object() ? item.find("message") : nullptr;
      if (nested != nullptr && nested->is_string() && !orvex_text::trim(nested->as_string()).empty()) {
        text = orvex_text::trim(nested->as_string());
        break;
      }
    }
  }
  if (!text.empty()) add(text);
  if (type) {
    std::string_view kind = orvex_text::trim(*type);
    if (!kind.empty()) add("type=" + std::string(kind));
  }
  if (std::string c = error_code(); !c.empty()) add("code=" + c);
  if (!out.empty()) return out;
  if (extra.empty()) return "no detail supplied by the provider";
  std::string payload = orvex_json::to_json(extra);
  if (orvex_json::utf8_length(payload) > kSummaryPayloadChars) {
    payload.resize(orvex_json::utf8_prefix_bytes(payload, kSummaryPayloadChars));
    payload += "…";
  }
  return "unrecognised error payload: " + payload;
}

std::expected<ResponseEvent, std::string> ResponseEvent::parse(std::string_view event_type, std::string_view data) {
  if (event_type == "done" || event_type == "[DONE]") return ResponseEvent{event::Done{}};
  if (event_type == "error") return from_data(data, &event::Error::error);
  if (event_type == "rate_limits.updated") return from_data(data, &event::RateLimitsUpdated::limits);

  const KnownType* known = known_type(event_type);
  if (known == nullptr) {
    auto value = orvex_json::read(data);
    return ResponseEvent{event::Unrecognised{std::string(event_type), value ? std::move(*value) : Value()}};
  }

  orvex_json::ReadOptions options;
  if (decodes_records(known->shape)) options.duplicates = orvex_json::DuplicateKeys::Keep;
  auto read = orvex_json::read(data, options);
  if (!read) return std::unexpected(read.error().to_string());
  Value& v = *read;

  switch (known->shape) {
    case Shape::SessionCreated: {
      Value* session = member(v, "session");
      return ResponseEvent{event::SessionCreated{session != nullptr ? string_at(*session, "id") : std::string()}};
    }
    case Shape::ConversationCreated: {
      Value* conversation = member(v, "conversation");
      return ResponseEvent{
          event::ConversationCreated{conversation != nullptr ? string_at(*conversation, "id") : std::string()}};
    }
    case Shape::Created: return with_record(v, "response", data, &event::Created::response);
    case Shape::Completed: return with_record(v, "response", data, &event::Completed::response);
    case Shape::ContentPartAdded: return with_record(v, "part", data, &event::ContentPartAdded::part);
    case Shape::ContentPartDone: return with_record(v, "part", data, &event::ContentPartDone::part);
    case Shape::TextDelta: return ResponseEvent{event::OutputTextDelta{string_at(v, "item_id"), string_at(v, "delta")}};
    case Shape::TextDone: {
      Value* text = member(v, "text");
      const std::size_t length = text != nullptr && text->is_string() ? text->as_string().size() : 0;
      return ResponseEvent{event::OutputTextDone{string_at(v, "item_id"), length}};
    }
    case Shape::ToolCallCreated: return with_record(v, "tool_call", data, &event::ToolCallCreated::tool_call);
    case Shape::ToolCallDone: return with_record(v, "tool_call", data, &event::ToolCallDone::tool_call);
    case Shape::ArgumentsDelta: {
      Value* delta = member(v, "delta");
      if (delta != nullptr && delta->is_string())
        return ResponseEvent{
            event::ArgumentsDelta{string_at(v, "item_id"), ToolCallDelta{std::move(delta->as_string()), {}}}};
      return with_record(v, "delta", data, &event::ArgumentsDelta::delta);
    }
    case Shape::OutputItemAdded: return output_item<event::ToolCallCreated>(event_type, v);
    case Shape::OutputItemDone: return output_item<event::ToolCallDone>(event_type, v);
  }
  return ResponseEvent{event::Unrecognised{std::string(event_type), std::move(v)}};
}

}  // namespace orvex_codex_client::events
