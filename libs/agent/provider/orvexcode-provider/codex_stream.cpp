#include "libs/agent/provider/orvexcode-provider/codex_stream.h"

#include <array>
#include <utility>

#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvexcode_provider::codex::stream {

namespace {

using error::ProviderError;
using orvex_codex_client::events::ResponseEvent;
using orvexcode_message::stream::FinishReason;
using orvexcode_message::stream::StreamChunk;
using orvexcode_message::stream::Usage;
namespace ev = orvex_codex_client::events::event;
namespace item = orvexcode_message::stream::stream_chunk;
namespace pe = error::provider_error;

// The event-type names, in the order of the event variant.
constexpr std::array<std::string_view, std::variant_size_v<ResponseEvent::Variant>> kKinds{
    "session.created",
    "conversation.created",
    "response.created",
    "response.done",
    "response.content_part.added",
    "response.content_part.done",
    "response.output_text.delta",
    "response.output_text.done",
    "response.tool_call.created",
    "response.tool_call.delta",
    "response.tool_call.done",
    "rate_limits.updated",
    "error",
    "done",
    "unknown",
};

std::string_view kind_of(const ResponseEvent& event) { return kKinds[event.value.index()]; }

// The call's name: its function part's, else its own, else empty.
std::string name_of(const orvex_codex_client::events::ToolCall& call) {
  if (call.function) return call.function->name;
  return call.name.value_or(std::string());
}

item::Finish finish_of(const orvex_codex_client::events::Response& response, bool call_emitted) {
  item::Finish finish;
  if (call_emitted || !response.tool_calls().empty()) {
    finish.reason = FinishReason::ToolUse;
  } else if (response.status == "max_tokens") {
    finish.reason = FinishReason::MaxTokens;
  } else {
    finish.reason = FinishReason::EndTurn;
  }
  if (response.usage) {
    const auto& usage = *response.usage;
    finish.usage = Usage{.input_tokens = usage.input_tokens,
                         .output_tokens = usage.output_tokens,
                         .cache_read_tokens = usage.cached_input_tokens(),
                         .cache_write_tokens = 0,
                         .reasoning_tokens = usage.reasoning_output_tokens(),
                         .input_reported = std::nullopt,
                         .output_reported = std::nullopt,
                         .reported = true};
  }
  return finish;
}

const std::string* string_member(const orvex_json::Object& object, std::string_view key) {
  const orvex_json::Value* value = object.find(key);
  return value != nullptr ? value->if_string() : nullptr;
}

class ItemStream final : public ChunkStream {
 public:
  ItemStream(orvex_codex_client::streaming::ResponseStream events, std::optional<orvex_engine::CancelToken> cancel,
             bool require_completion)
      : events_(std::move(events)), cancel_(std::move(cancel)), translator_(require_completion) {}

  orvex_engine::Task<std::optional<StreamItem>> next() override {
    if (!started_) {
      started_ = true;
      ORVEX_LOG_INFO(kLogTarget, "Codex: Starting to process stream");
    }
    for (;;) {
      if (taken_ < pending_.size()) co_return std::move(pending_[taken_++]);
      if (translator_.ended()) co_return std::nullopt;
      pending_.clear();
      taken_ = 0;
      std::optional<orvex_codex_client::streaming::Item> element = co_await events_.next();
      if (!element) {
        translator_.end();
        co_return std::nullopt;
      }
      const bool cancelled = cancel_ && cancel_->cancelled();
      pending_ = translator_.take(std::move(*element), cancelled);
    }
  }

 private:
  orvex_codex_client::streaming::ResponseStream events_;
  std::optional<orvex_engine::CancelToken> cancel_;
  Translator translator_;
  std::vector<StreamItem> pending_;
  std::size_t taken_ = 0;
  bool started_ = false;
};

}  // namespace

Translator::Translator(bool require_completion) : require_completion_(require_completion) {
  if (require_completion_) admission_.emplace();
}

void Translator::fail(ProviderError error, std::vector<StreamItem>& out) {
  out.emplace_back(std::unexpected(std::move(error)));
  ended_ = true;
}

void Translator::end() {
  ended_ = true;
  ORVEX_LOG_INFO(kLogTarget, "Codex: Stream loop ended event_count={}", event_count_);
}

void Translator::complete(std::string_view item_id, std::string call_id, std::string name, std::string arguments,
                          std::vector<StreamItem>& out) {
  if (require_completion_) {
    if (auto admitted = admission_->admit(item_id, call_id, name); !admitted) {
      fail(ProviderError{pe::InvalidResponse{std::move(admitted.error())}}, out);
      return;
    }
    emitted_.insert(call_id);
  }
  out.emplace_back(item::ToolCall{std::move(call_id), std::move(name), std::move(arguments)});
  call_emitted_ = true;
}

std::vector<StreamItem> Translator::take(orvex_codex_client::streaming::Item element, bool cancelled) {
  std::vector<StreamItem> out;
  if (ended_) return out;
  ++event_count_;
  if (cancelled) {
    fail(ProviderError{pe::Cancelled{}}, out);
    return out;
  }
  if (!element) {
    fail(error::map_codex_api_error(std::move(element.error())), out);
    return out;
  }
  const ResponseEvent& event = *element;
  log_event(event_count_, event);

  const bool completed = event.is<ev::Completed>();
  if (completed && text_open_) {
    out.emplace_back(item::TextEnd{});
    text_open_ = false;
  }
  if ((completed || event.is<ev::ToolCallCreated>()) && pending_ && pending_->call_id && pending_->name) {
    Pending call = std::move(*pending_);
    pending_.reset();
    complete(call.item_id.value_or(std::string()), std::move(*call.call_id), std::move(*call.name),
             std::exchange(arguments_, std::string()), out);
    if (ended_) return out;
  }
  handle(event, out);
  return out;
}

void Translator::handle(const ResponseEvent& event, std::vector<StreamItem>& out) {
  if (const auto* delta = event.get<ev::OutputTextDelta>()) {
    if (!text_open_) {
      ORVEX_LOG_INFO(kLogTarget, "Codex: Starting text stream");
      out.emplace_back(item::TextStart{});
      text_open_ = true;
    }
    ORVEX_LOG_TRACE(kLogTarget, "Codex: TextDelta text_len={}", delta->delta.size());
    out.emplace_back(item::TextDelta{delta->delta});
  } else if (const auto* created = event.get<ev::ToolCallCreated>()) {
    pending_ = Pending{created->item_id, created->tool_call.id, name_of(created->tool_call)};
    arguments_.clear();
    out.emplace_back(item::ToolCallStart{created->tool_call.id, *pending_->name});
  } else if (const auto* piece = event.get<ev::ArgumentsDelta>()) {
    if (piece->delta.arguments) arguments_ += *piece->delta.arguments;
  } else if (const auto* done = event.get<ev::ToolCallDone>()) {
    const auto& call = done->tool_call;
    std::string item_id = done->item_id;
    if (item_id.empty() && pending_ && pending_->item_id) item_id = *pending_->item_id;
    std::string call_id = pending_ && pending_->call_id ? *pending_->call_id : call.id;
    std::string name = pending_ && pending_->name ? *pending_->name : name_of(call);
    std::string arguments;
    if (!arguments_.empty()) {
      arguments = std::exchange(arguments_, std::string());
    } else if (call.function) {
      arguments = call.function->arguments;
    } else if (call.arguments) {
      arguments = *call.arguments;
    }
    pending_.reset();
    complete(item_id, std::move(call_id), std::move(name), std::move(arguments), out);
  } else if (const auto* finished = event.get<ev::Completed>()) {
    if (require_completion_) {
      auto calls = final_snapshot_calls(finished->response, emitted_);
      if (!calls) {
        fail(std::move(calls.error()), out);
        return;
      }
      for (StreamChunk& call : *calls) {
        out.emplace_back(std::move(call));
        call_emitted_ = true;
      }
    }
    out.emplace_back(finish_of(finished->response, call_emitted_));
  } else if (const auto* failed = event.get<ev::Error>()) {
    const std::string summary = failed->error.summary();
    const std::string code = failed->error.error_code();
    ORVEX_LOG_WARN(kLogTarget, "Codex: stream error: {} code={} error_type={} extra={}", summary, code,
                   failed->error.type.value_or(std::string()), orvex_json::to_string(failed->error.extra));
    fail(error::stream_error(code, summary), out);
  } else if (event.is<ev::Done>()) {
    ORVEX_LOG_INFO(kLogTarget, "Codex: Stream ended with Done event event_count={}", event_count_);
    if (text_open_) {
      out.emplace_back(item::TextEnd{});
      text_open_ = false;
    }
  }
}

std::expected<std::vector<StreamChunk>, ProviderError> final_snapshot_calls(
    const orvex_codex_client::events::Response& response, CallIds& emitted) {
  std::vector<StreamChunk> calls;
  for (const auto& output : response.output) {
    if (output.type != "function_call" || output.extra.empty()) continue;
    const std::string* call_id = string_member(output.extra, "call_id");
    if (call_id == nullptr) continue;
    const std::string* name = string_member(output.extra, "name");
    item::ToolCall call{*call_id, name != nullptr ? *name : std::string(), {}};
    const std::array<item::ToolCall, 1> one{call};
    if (auto valid = orvexcode_message::completion_admission::validate_tool_identities(one); !valid) {
      return std::unexpected(ProviderError{pe::InvalidResponse{std::move(valid.error())}});
    }
    if (!emitted.insert(call.id).second) continue;
    const std::string* arguments = string_member(output.extra, "arguments");
    if (arguments != nullptr) call.arguments = *arguments;
    calls.emplace_back(std::move(call));
  }
  return calls;
}

void log_event(std::uint64_t event_count, const ResponseEvent& event) {
  if (const auto* done = event.get<ev::OutputTextDone>()) {
    ORVEX_LOG_DEBUG(kLogTarget, "Codex: text output done text_len={}", done->text_len);
  } else if (const auto* other = event.get<ev::Unrecognised>()) {
    ORVEX_LOG_DEBUG(kLogTarget, "Codex: unknown event type event_type={} data_bytes={}", other->event_type,
                    orvex_json::to_string(other->data).size());
  } else {
    ORVEX_LOG_TRACE(kLogTarget, "Codex: event event_count={} kind={}", event_count, kind_of(event));
  }
}

ChunkStreamPtr item_stream(orvex_codex_client::streaming::ResponseStream events,
                           std::optional<orvex_engine::CancelToken> cancel, bool require_completion) {
  return std::make_unique<ItemStream>(std::move(events), std::move(cancel), require_completion);
}

}  // namespace orvexcode_provider::codex::stream
