// The book model: the one small interface through which SourceBooks asks a language model. A
// request is a system text, messages, optional tools and an optional JSON schema; the reply is
// its text, tool calls and token counts. The interface knows nothing of providers or keys.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace sb_llm {

// The same values as the memory model's roles, so they pass through unchanged.
enum class Role : std::uint8_t { User = 0, Assistant = 1, Tool = 2 };

struct ToolCall {
  std::string id;
  std::string name;
  orvex_json::Value arguments;  // an object when it is sent to the model
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct Message {
  Role role = Role::User;
  std::string content;  // for a tool turn: the tool's result
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> tool_call_id;
  friend bool operator==(const Message&, const Message&) = default;
};

struct ToolSpec {
  std::string name;
  std::string description;
  orvex_json::Value parameters;  // the JSON schema of the arguments

  static ToolSpec create(std::string name, std::string description, orvex_json::Value parameters) {
    return {std::move(name), std::move(description), std::move(parameters)};
  }
  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

// A reply shape the text must follow.
struct Schema {
  std::string name;
  orvex_json::Value value;
  friend bool operator==(const Schema&, const Schema&) = default;
};

struct Request {
  std::string system;
  std::vector<Message> messages;
  std::vector<ToolSpec> tools;
  std::optional<Schema> schema;
  std::string purpose;  // a short name of the work; may be empty

  Request with_schema(Schema s) && {
    schema = std::move(s);
    return std::move(*this);
  }
  Request with_purpose(std::string p) && {
    purpose = std::move(p);
    return std::move(*this);
  }
  friend bool operator==(const Request&, const Request&) = default;
};

struct Reply {
  std::string text;
  std::vector<ToolCall> tool_calls;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  friend bool operator==(const Reply&, const Reply&) = default;
};

struct ProviderStatus {
  std::string provider;
  std::optional<std::string> model;
  std::optional<std::string> error;
  bool ready = false;
  friend bool operator==(const ProviderStatus&, const ProviderStatus&) = default;
};

struct LlmError {
  enum class Kind : std::uint8_t { Unavailable, Refused, Invalid };
  Kind kind = Kind::Invalid;
  std::string message;
  std::uint16_t status = 0;  // for `Refused`

  static LlmError unavailable(std::string m) { return {Kind::Unavailable, std::move(m), 0}; }
  static LlmError refused(std::string m, std::uint16_t status) { return {Kind::Refused, std::move(m), status}; }
  static LlmError invalid(std::string m) { return {Kind::Invalid, std::move(m), 0}; }

  // The message alone, or for a refusal "The model refused the request (<status>): <message>".
  std::string to_string() const;
  friend bool operator==(const LlmError&, const LlmError&) = default;
};

template <class T>
using Result = std::expected<T, LlmError>;

// Called with each piece of reply text as it streams in, from any thread.
using OnText = std::shared_ptr<const std::function<void(const std::string&)>>;

// Shared by every book of the library; operations may run at the same time.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;
  virtual std::string name() const = 0;
  virtual orvex_engine::Task<ProviderStatus> status() = 0;
  // The request is taken by value, so the caller need not keep it alive.
  virtual orvex_engine::Task<Result<Reply>> complete(Request request, OnText on_text) = 0;
};

}  // namespace sb_llm
