// The task engine's model interface: how a task asks a language model for its next step. One
// provider is shared by many tasks at once, so implementations must allow concurrent calls.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace rurodi_model::model {

// What the model answered: its tool calls in order, its text if any, and the tokens it counted.
struct ModelResponse {
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> content;
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t output_tokens = 0;
  friend bool operator==(const ModelResponse&, const ModelResponse&) = default;
};

// What a model charges, in US dollars per million tokens of each kind.
struct TokenPrice {
  double input_per_million = 0;
  double cached_input_per_million = 0;
  double output_per_million = 0;
  friend bool operator==(const TokenPrice&, const TokenPrice&) = default;
};

// The failure of a model call: a message, the causes behind it (outermost first), and the typed
// error it carries when a caller must still tell its kind (a provider error, for the retry layer).
struct Error {
  std::string message;
  std::vector<std::string> causes;
  std::any source;

  static Error text(std::string message) { return {std::move(message), {}, {}}; }
  // The message followed by each cause, joined by ": ".
  std::string to_string() const;
};

// A value the caller gives each call; no provider of this system reads it.
using CallValue = std::array<std::uint8_t, 16>;

using Generated = std::expected<ModelResponse, Error>;

class ModelProvider {
 public:
  virtual ~ModelProvider() = default;

  // The model in use.
  virtual std::string model_id() const = 0;

  // The model's price, when the provider knows it.
  virtual std::optional<TokenPrice> token_price() const { return std::nullopt; }

  // One model call: the system prompt, the task prompt that task-aware providers fold into the
  // task-protocol prompt, the conversation so far, and the names of the tools enabled for it.
  virtual orvex_engine::Task<Generated> generate(CallValue call, std::string system_prompt, std::string task_prompt,
                                                 std::vector<Message> conversation,
                                                 std::vector<std::string> tools) = 0;

  // The same call with a schema for the result; by default the schema is ignored and the call is
  // `generate`'s, answered unchanged.
  virtual orvex_engine::Task<Generated> generate_with_result_schema(CallValue call, std::string system_prompt,
                                                                    std::string task_prompt,
                                                                    std::vector<Message> conversation,
                                                                    std::vector<std::string> tools,
                                                                    orvex_json::Value result_schema);
};

}  // namespace rurodi_model::model
