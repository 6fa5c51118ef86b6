// The events of a streamed Responses reply and the records they carry.
//
// Reading is lenient: every record but the error body keeps the keys it does not name in `extra`
// (in the order read), its text fields take a JSON number too (see deser.h), and an event of a
// type not listed here becomes `Unrecognised`. A key given twice in a record, or a value of the
// wrong JSON type, fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/agent/provider/codex-client/deser.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_codex_client::events {

struct FunctionCall {
  std::string name;
  std::string arguments;
  orvex_json::Object extra;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    return orvex_json::record<FunctionCall>("FunctionCall", field("name", &FunctionCall::name, defaulted),
                                            field("arguments", &FunctionCall::arguments, defaulted));
  }
  friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
};

struct ToolCall {
  std::string id;
  std::string type;
  std::optional<FunctionCall> function;
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  orvex_json::Object extra;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    return orvex_json::record<ToolCall>("ToolCall", field("id", &ToolCall::id, defaulted),
                                        field("type", &ToolCall::type, defaulted),
                                        field("function", &ToolCall::function), field("name", &ToolCall::name),
                                        field("arguments", &ToolCall::arguments));
  }
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct ToolCallDelta {
  std::optional<std::string> arguments;
  orvex_json::Object extra;

  static auto json_record() {
    return orvex_json::record<ToolCallDelta>("ToolCallDelta",
                                             orvex_json::field("arguments", &ToolCallDelta::arguments));
  }
  friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
};

struct ContentPart {
  std::string type;
  std::optional<std::string> text;
  std::optional<ToolCall> tool_call;
  orvex_json::Object extra;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ContentPart>("ContentPart", field("type", &ContentPart::type, orvex_json::defaulted),
                                           field("text", &ContentPart::text),
                                           field("tool_call", &ContentPart::tool_call));
  }
  friend bool operator==(const ContentPart&, const ContentPart&) = default;
};

struct OutputItem {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> role;
  std::vector<ContentPart> content;
  std::optional<std::string> status;
  orvex_json::Object extra;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    return orvex_json::record<OutputItem>(
        "OutputItem", field("type", &OutputItem::type, defaulted), field("id", &OutputItem::id),
        field("role", &OutputItem::role), field("content", &OutputItem::content, defaulted),
        field("status", &OutputItem::status));
  }
  friend bool operator==(const OutputItem&, const OutputItem&) = default;
};

struct ResponseUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::optional<std::uint32_t> total_tokens;
  std::optional<std::uint32_t> cached_tokens;
  // "input_tokens_details" and "output_tokens_details" land here.
  orvex_json::Object extra;

  // "output_tokens_details" → "reasoning_tokens" when it is an integer that fits 32 bits, else 0.
  std::uint32_t reasoning_output_tokens() const;
  // "cached_tokens", else "input_tokens_details" → "cached_tokens" when it is an integer that fits
  // 32 bits, else 0.
  std::uint32_t cached_input_tokens() const;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ResponseUsage>(
        "ResponseUsage", field("input_tokens", &ResponseUsage::input_tokens, 0u),
        field("output_tokens", &ResponseUsage::output_tokens, 0u),
        field("total_tokens", &ResponseUsage::total_tokens), field("cached_tokens", &ResponseUsage::cached_tokens));
  }
  friend bool operator==(const ResponseUsage&, const ResponseUsage&) = default;
};

struct ResponseError {
  std::string code;
  std::string message;
  orvex_json::Object extra;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    return orvex_json::record<ResponseError>("ResponseError", field("code", &ResponseError::code, defaulted),
                                             field("message", &ResponseError::message, defaulted));
  }
  friend bool operator==(const ResponseError&, const ResponseError&) = default;
};

struct Response {
  std::string id;
  std::string object;
  std::int64_t created = 0;
  std::optional<std::string> created_at;
  std::string model;
  std::vector<OutputItem> output;
  std::optional<ResponseUsage> usage;
  std::optional<std::string> status;
  std::optional<ResponseError> error;
  orvex_json::Object extra;

  // The tool call of the first content part that has one, for each output item in order: at most
  // one per item.
  std::vector<const ToolCall*> tool_calls() const;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    return orvex_json::record<Response>(
        "Response", field("id", &Response::id, defaulted), field("object", &Response::object, defaulted),
        field("created", &Response::created, std::int64_t{0}), field("created_at", &Response::created_at),
        field("model", &Response::model, defaulted), field("output", &Response::output, defaulted),
        field("usage", &Response::usage), field("status", &Response::status), field("error", &Response::error));
  }
  friend bool operator==(const Response&, const Response&) = default;
};

struct RateLimits {
  std::optional<std::uint32_t> requests_remaining;
  std::optional<std::uint32_t> requests_limit;
  std::optional<std::uint32_t> tokens_remaining;
  std::optional<std::uint32_t> tokens_limit;
  std::optional<std::string> reset_at;
  orvex_json::Object extra;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<RateLimits>(
        "RateLimits", field("requests_remaining", &RateLimits::requests_remaining),
        field("requests_limit", &RateLimits::requests_limit), field("tokens_remaining", &RateLimits::tokens_remaining),
        field("tokens_limit", &RateLimits::tokens_limit), field("reset_at", &RateLimits::reset_at));
  }
  friend bool operator==(const RateLimits&, const RateLimits&) = default;
};

struct EventError {
  std::string code;
  std::string message;
  std::optional<std::string> type;
  orvex_json::Object extra;

  // One line for logs and messages: the message (or the first non-blank "message" of an object
  // among the other keys), "type=…" and "code=…", joined by spaces; without any of them a note
  // that nothing was supplied, or the payload's JSON cut to 400 characters.
  std::string summary() const;
  // The code trimmed, else the trimmed "code" string of an "error" object among the other keys,
  // else empty.
  std::string error_code() const;

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    return orvex_json::record<EventError>("EventError", field("code", &EventError::code, defaulted),
                                          field("message", &EventError::message, defaulted),
                                          field("type", &EventError::type));
  }
  friend bool operator==(const EventError&, const EventError&) = default;
};

// The body of a refused HTTP reply. Other keys are skipped.
struct ErrorDetail {
  std::optional<std::string> message;
  std::optional<std::string> code;
  std::optional<std::string> type;
  std::optional<std::string> param;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ErrorDetail>("ErrorDetail", field("message", &ErrorDetail::message),
                                           field("code", &ErrorDetail::code), field("type", &ErrorDetail::type),
                                           field("param", &ErrorDetail::param));
  }
  friend bool operator==(const ErrorDetail&, const ErrorDetail&) = default;
};

struct ErrorResponse {
  ErrorDetail error;

  static auto json_record() {
    return orvex_json::record<ErrorResponse>("ErrorResponse", orvex_json::field("error", &ErrorResponse::error));
  }
  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};

namespace event {
struct SessionCreated {
  std::string id;
  friend bool operator==(const SessionCreated&, const SessionCreated&) = default;
};
struct ConversationCreated {
  std::string id;
  friend bool operator==(const ConversationCreated&, const ConversationCreated&) = default;
};
// "response.created", "response.in_progress".
struct Created {
  Response response;
  friend bool operator==(const Created&, const Created&) = default;
};
// "response.completed", "response.done".
struct Completed {
  Response response;
  friend bool operator==(const Completed&, const Completed&) = default;
};
struct ContentPartAdded {
  std::string item_id;
  ContentPart part;
  friend bool operator==(const ContentPartAdded&, const ContentPartAdded&) = default;
};
struct ContentPartDone {
  std::string item_id;
  ContentPart part;
  friend bool operator==(const ContentPartDone&, const ContentPartDone&) = default;
};
struct OutputTextDelta {
  std::string item_id;
  std::string delta;
  friend bool operator==(const OutputTextDelta&, const OutputTextDelta&) = default;
};
// Only the byte length of the finished text is kept.
struct OutputTextDone {
  std::string item_id;
  std::size_t text_len = 0;
  friend bool operator==(const OutputTextDone&, const OutputTextDone&) = default;
};
struct ToolCallCreated {
  std::string item_id;
  ToolCall tool_call;
  friend bool operator==(const ToolCallCreated&, const ToolCallCreated&) = default;
};
struct ArgumentsDelta {
  std::string item_id;
  ToolCallDelta delta;
  friend bool operator==(const ArgumentsDelta&, const ArgumentsDelta&) = default;
};
struct ToolCallDone {
  std::string item_id;
  ToolCall tool_call;
  friend bool operator==(const ToolCallDone&, const ToolCallDone&) = default;
};
struct RateLimitsUpdated {
  RateLimits limits;
  friend bool operator==(const RateLimitsUpdated&, const RateLimitsUpdated&) = default;
};
struct Error {
  EventError error;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Done {
  friend bool operator==(const Done&, const Done&) = default;
};
// Any other event type, and output-item events whose item is not a function call; `data` is
// null when the payload is not JSON.
struct Unrecognised {
  std::string event_type;
  orvex_json::Value data;
  friend bool operator==(const Unrecognised&, const Unrecognised&) = default;
};
}  // namespace event

struct ResponseEvent {
  using Variant = std::variant<event::SessionCreated, event::ConversationCreated, event::Created, event::Completed,
                               event::ContentPartAdded, event::ContentPartDone, event::OutputTextDelta,
                               event::OutputTextDone, event::ToolCallCreated, event::ArgumentsDelta,
                               event::ToolCallDone, event::RateLimitsUpdated, event::Error, event::Done,
                               event::Unrecognised>;
  Variant value;

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }
  friend bool operator==(const ResponseEvent&, const ResponseEvent&) = default;

  // The event of one server-sent event from its type and data. Fails with the JSON reader's
  // description when the payload of a known type is not JSON or does not decode; an unknown type
  // never fails.
  static std::expected<ResponseEvent, std::string> parse(std::string_view event_type, std::string_view data);
};

}  // namespace orvex_codex_client::events
