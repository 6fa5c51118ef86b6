// The memory's one model interface: provider-neutral requests and replies that can be written to
// the memory's ledger as JSON, the one error type of model access, and the two interfaces every
// stage, tool loop and journal goes through (a provider, and an observer of one streamed call).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/request-phases/admission.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/attempt_record.h"
#include "libs/protocol/types/orvexcode-message/conversation.h"
#include "libs/protocol/types/orvexcode-message/stream.h"

namespace memory_llm {

enum class Role : std::uint8_t { User, Assistant, Tool };
inline auto json_words(std::type_identity<Role>) {
  return orvex_json::words<Role>({{Role::User, "user"}, {Role::Assistant, "assistant"}, {Role::Tool, "tool"}});
}

struct ToolCall {
  std::string id;
  std::string name;
  orvex_json::Value arguments = orvex_json::Object{};  // an object, key order kept

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolCall>("ToolCall", field("id", &ToolCall::id), field("name", &ToolCall::name),
                                        field("arguments", &ToolCall::arguments));
  }
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct ToolSpec {
  std::string name;
  std::string description;
  orvex_json::Value parameters;  // the JSON schema of the arguments

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolSpec>("ToolSpec", field("name", &ToolSpec::name),
                                        field("description", &ToolSpec::description),
                                        field("parameters", &ToolSpec::parameters));
  }
  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

struct ChatMessage {
  Role role = Role::User;
  std::string content;
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> call_id;  // for a tool message: the call it answers
  std::optional<orvexcode_message::conversation::UserInputProvenance> provenance;

  static auto json_record() {
    using orvex_json::field;
    using M = ChatMessage;
    return orvex_json::record<M>("ChatMessage", field("role", &M::role), field("content", &M::content),
                                 field("tool_calls", &M::tool_calls, orvex_json::defaulted),
                                 field("call_id", &M::call_id).null_if_absent(), field("provenance", &M::provenance));
  }
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct LlmRequest {
  std::string stage;  // names the trace span
  std::string system;
  std::vector<ChatMessage> messages;
  std::optional<std::string> schema_name;
  std::optional<orvex_json::Value> json_schema;
  std::vector<ToolSpec> tools;
  std::string model;
  std::string effort;

  // No tools and no schema; callers set those afterwards.
  static LlmRequest make(std::string_view stage, std::string system, std::vector<ChatMessage> messages,
                         std::string_view model, std::string_view effort) {
    return {std::string(stage), std::move(system), std::move(messages), std::nullopt, std::nullopt, {},
            std::string(model), std::string(effort)};
  }

  static auto json_record() {
    using orvex_json::field;
    using R = LlmRequest;
    return orvex_json::record<R>("LlmRequest", field("stage", &R::stage), field("system", &R::system),
                                 field("messages", &R::messages), field("schema_name", &R::schema_name).null_if_absent(),
                                 field("json_schema", &R::json_schema).null_if_absent(), field("tools", &R::tools),
                                 field("model", &R::model), field("effort", &R::effort));
  }
  friend bool operator==(const LlmRequest&, const LlmRequest&) = default;
};

// Tokens spent; adding saturates at the largest count.
struct Usage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t reasoning_tokens = 0;

  Usage& operator+=(const Usage& other) noexcept {
    input_tokens = saturating(input_tokens, other.input_tokens);
    output_tokens = saturating(output_tokens, other.output_tokens);
    reasoning_tokens = saturating(reasoning_tokens, other.reasoning_tokens);
    return *this;
  }
  friend Usage operator+(Usage a, const Usage& b) noexcept { return a += b; }

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Usage>("Usage", field("input_tokens", &Usage::input_tokens),
                                     field("output_tokens", &Usage::output_tokens),
                                     field("reasoning_tokens", &Usage::reasoning_tokens));
  }
  friend bool operator==(const Usage&, const Usage&) = default;

 private:
  static std::uint64_t saturating(std::uint64_t a, std::uint64_t b) noexcept {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
  }
};

// How the provider finished a reply.
struct CompletionEvidence {
  std::string provider;
  orvexcode_message::stream::FinishReason finish = orvexcode_message::stream::FinishReason::Stop;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<CompletionEvidence>("CompletionEvidence",
                                                  field("provider", &CompletionEvidence::provider),
                                                  field("finish", &CompletionEvidence::finish));
  }
  friend bool operator==(const CompletionEvidence&, const CompletionEvidence&) = default;
};

struct LlmResponse {
  std::optional<CompletionEvidence> completion;
  std::string text;
  Usage usage;
  std::uint64_t latency_ms = 0;
  std::string model;
  std::vector<ToolCall> tool_calls;

  static auto json_record() {
    using orvex_json::field;
    using R = LlmResponse;
    return orvex_json::record<R>("LlmResponse", field("completion", &R::completion), field("text", &R::text),
                                 field("usage", &R::usage), field("latency_ms", &R::latency_ms),
                                 field("model", &R::model), field("tool_calls", &R::tool_calls));
  }
  friend bool operator==(const LlmResponse&, const LlmResponse&) = default;
};

// A failure of model access: a kind and the message shown for it, alone.
struct LlmError {
  enum class Kind : std::uint8_t { Auth, Unavailable, Rejected, InvalidOutput, Other };
  Kind kind = Kind::Other;
  std::string message;

  static LlmError auth(std::string m) { return {Kind::Auth, std::move(m)}; }
  static LlmError unavailable(std::string m) { return {Kind::Unavailable, std::move(m)}; }
  static LlmError rejected(std::string m) { return {Kind::Rejected, std::move(m)}; }
  static LlmError invalid_output(std::string m) { return {Kind::InvalidOutput, std::move(m)}; }
  static LlmError other(std::string m) { return {Kind::Other, std::move(m)}; }

  // "auth", "unavailable", "rejected", "invalid_output" or "other".
  std::string_view label() const noexcept;
  const std::string& to_string() const noexcept { return message; }
  friend bool operator==(const LlmError&, const LlmError&) = default;
};

// The memory a provider is bound to.
struct MemoryScope {
  std::string memory_id;
  std::optional<orvexcode_message::attempt_record::Binding> account;
  friend bool operator==(const MemoryScope&, const MemoryScope&) = default;
};

template <class T>
using Result = std::expected<T, LlmError>;

namespace stream_observer {

// Watches one streamed call, from that call's task.
class StreamObserver {
 public:
  virtual ~StreamObserver() = default;
  // The attempt an earlier, interrupted run of the same work captured; none by default.
  virtual std::optional<orvexcode_message::attempt_record::CapturedAttempt> captured_attempt() const {
    return std::nullopt;
  }
  // The admission scope the call's stream runs in; none by default.
  virtual std::shared_ptr<orvex_request_phases::admission::Admission> request_admission() const { return nullptr; }
  // Awaited before sending, before each streamed item and before answering; succeeds by default.
  virtual orvex_engine::Task<Result<void>> checkpoint() { co_return Result<void>{}; }
  // Whether `checkpoint` may wait or refuse. An observer that keeps the default says no, and a
  // stream then goes from item to item without awaiting it.
  virtual bool checks() const noexcept { return true; }
  // The next piece of answer text; none marks a restart (a new reply begins).
  virtual orvex_engine::Task<Result<void>> observe(std::optional<std::string> piece) = 0;
};

// Takes each observed piece (none for a restart).
using Sink = std::function<void(const std::optional<std::string>&)>;

// The observer of `complete_streaming`: hands every piece to its sink and succeeds; the other
// operations are the defaults.
class SinkObserver final : public StreamObserver {
 public:
  explicit SinkObserver(Sink sink) : sink_(std::move(sink)) {}
  orvex_engine::Task<Result<void>> observe(std::optional<std::string> piece) override;
  bool checks() const noexcept override { return false; }

 private:
  Sink sink_;
};

}  // namespace stream_observer

// A model provider, shared by many tasks at once; it holds no per-call state.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;
  // A provider bound to that memory; none (the default) to keep using this one.
  virtual std::shared_ptr<LlmProvider> for_memory(MemoryScope) { return nullptr; }
  virtual orvex_engine::Task<Result<LlmResponse>> complete(const LlmRequest& request) = 0;
  // Default: `complete_streaming_checked` with a `SinkObserver` around the sink, its result
  // unchanged. The request must outlive the call.
  virtual orvex_engine::Task<Result<LlmResponse>> complete_streaming(const LlmRequest& request,
                                                                     stream_observer::Sink sink);
  virtual orvex_engine::Task<Result<LlmResponse>> complete_streaming_checked(
      const LlmRequest& request, stream_observer::StreamObserver& observer) = 0;
  // A JSON object describing the provider for status views.
  virtual orvex_engine::Task<orvex_json::Value> status() = 0;
  // The models offered; none by default.
  virtual orvex_engine::Task<std::vector<std::string>> models() { co_return std::vector<std::string>{}; }
};

namespace message_projection {

// The conversation message of a chat message: user and assistant messages get one text part, a
// tool message one tool-result part (failing with `Rejected` "Tool result is missing its call ID"
// without a call id); then one tool-call part per tool call, in order; the provenance is copied.
Result<orvexcode_message::conversation::Message> to_message(const ChatMessage& message);

}  // namespace message_projection

}  // namespace memory_llm
