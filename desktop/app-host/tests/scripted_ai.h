// AI services for tests: a scripted `orvex_ai::Services`, put into a host's state as the real
// implementation would be, so that package ops reach it through `orvex_ai::installed`.
//
//   auto ai = std::make_shared<ScriptedAi>();
//   std::shared_ptr<orvex_ai::Services> installed = ai;      // must outlive the host's use
//   env->fake_host->put_state(installed);
//   auto turn = ai->script_chat({std::string("Hel"), std::string("lo"), ChatResult{.text = "Hello"}});
//
// As the real services do, every call first refuses a package without the task's permission
// ("not_permitted"), then a request with a member the request does not declare ("invalid_input",
// "<call>: " and the decoder's message); only then is the scripted answer taken. A chat turn's
// stream yields its scripted events, all ready at once, and ends; a held turn waits after them
// until it is cancelled, then yields a "cancelled" result; a trickling turn has no event ready
// without a wait, as a slow provider's. Dropping a stream cancels its turn.
// Every call is recorded in `calls()`; `turns_started()` counts the turns handed out.
// Header only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/ai/services.h"
#include "libs/platform/engine/cancel.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::testing {

using orvex_ai::AiError;
using orvex_ai::AiResult;
using orvex_ai::chat::ChatEvent;
using orvex_ai::chat::ChatResult;

// One scripted chat turn, shared by the test and the turn's stream.
struct ScriptedTurn {
  std::vector<ChatEvent> events;
  // After its events the stream waits until the turn is cancelled.
  bool held = false;
  // No event is ever ready without waiting: each one takes a `next` of its own.
  bool trickle = false;
  // The turn's cancel handle.
  orvex_engine::CancelToken token = orvex_engine::CancelToken::make();
  // Set when the stream is dropped.
  std::atomic<bool> dropped{false};
};

// The stream of a scripted turn.
class ScriptedStream final : public orvex_ai::chat::ChatStream {
 public:
  explicit ScriptedStream(std::shared_ptr<ScriptedTurn> turn)
      : turn_(std::move(turn)),
        events_(filled(*turn_)),
        watch_(turn_->token.on_cancel(EndCancelled{events_, text_of(*turn_)})) {
    if (!turn_->held) events_->close();
  }
  ~ScriptedStream() override {
    turn_->dropped = true;
    turn_->token.cancel();
  }

  orvex_engine::Task<std::optional<ChatEvent>> next() override { return received(events_); }
  std::optional<ChatEvent> try_next() override {
    if (turn_->trickle) return std::nullopt;
    std::expected<ChatEvent, orvex_engine::RecvError> got = events_->recv_for(std::chrono::nanoseconds(0));
    if (!got) return std::nullopt;
    return std::move(*got);
  }
  orvex_engine::CancelToken canceller() override { return turn_->token; }

 private:
  using Events = orvex_engine::Channel<ChatEvent>;

  // A cancelled turn ends with the text it gave and "cancelled", unless it already ended.
  struct EndCancelled {
    std::shared_ptr<Events> events;
    std::string text;
    void operator()() const noexcept {
      events->try_send(ChatResult{.text = text, .finish_reason = "cancelled", .usage = std::nullopt});
      events->close();
    }
  };

  static std::shared_ptr<Events> filled(const ScriptedTurn& turn) {
    auto events = std::make_shared<Events>(turn.events.size() + 1);
    for (const ChatEvent& event : turn.events) events->try_send(event);
    return events;
  }
  static std::string text_of(const ScriptedTurn& turn) {
    std::string text;
    for (const ChatEvent& event : turn.events) {
      if (const auto* piece = std::get_if<std::string>(&event)) text += *piece;
    }
    return text;
  }
  static orvex_engine::Task<std::optional<ChatEvent>> received(std::shared_ptr<Events> events) {
    co_return co_await events->recv();
  }

  std::shared_ptr<ScriptedTurn> turn_;
  std::shared_ptr<Events> events_;
  std::stop_callback<EndCancelled> watch_;
};

class ScriptedAi final : public orvex_ai::Services {
 public:
  using Value = orvex_json::Value;
  template <class T>
  using Answer = std::function<AiResult<T>(std::string_view owner, const Value& request)>;

  // ---- what the calls answer ----

  // The next chat start answers a turn of these events (a held one waits after them).
  std::shared_ptr<ScriptedTurn> script_chat(std::vector<ChatEvent> events, bool held = false, bool trickle = false) {
    auto turn = std::make_shared<ScriptedTurn>();
    turn->events = std::move(events);
    turn->held = held;
    turn->trickle = trickle;
    const std::scoped_lock hold(mu_);
    chats_.emplace_back(turn);
    return turn;
  }
  // The next chat start answers this error.
  void script_chat_error(AiError error) {
    const std::scoped_lock hold(mu_);
    chats_.emplace_back(std::move(error));
  }

  // Unset: embeddings are [byte length of the text, 1]; images and media jobs fail with
  // "provider_error"; a live job is none; a delivered result is the result as it is.
  Answer<Value> on_embed;
  Answer<std::vector<std::string>> on_image_generate;
  Answer<std::vector<std::string>> on_image_edit;
  std::function<AiResult<Value>(std::string_view owner, const std::optional<std::filesystem::path>& workspace,
                                const Value& request)>
      on_image_save;
  std::function<AiResult<std::string>(std::shared_ptr<orvex_ai::media::JobLedger> ledger, std::string_view owner,
                                      orvex_ai::media::Kind kind, const Value& request, orvex_engine::CancelToken stop)>
      on_media_start;
  std::function<std::unique_ptr<orvex_ai::media::LiveJob>(std::string_view owner, std::string_view job_id)> on_live_job;
  std::function<AiResult<Value>(std::string_view owner, std::string_view job_id, Value result)> on_delivered;

  // ---- what was asked ----

  // "<call> <owner> <request JSON>" for each call, in order.
  std::vector<std::string> calls() const {
    const std::scoped_lock hold(mu_);
    return calls_;
  }
  std::size_t turns_started() const {
    const std::scoped_lock hold(mu_);
    return turns_started_;
  }

  // ---- the services ----

  orvex_engine::Task<AiResult<std::unique_ptr<orvex_ai::chat::ChatStream>>> chat_start(std::string owner,
                                                                                      bool permitted,
                                                                                      Value request) override {
    record("chat_start", owner, request);
    co_return checked_chat(permitted, request);
  }

  orvex_engine::Task<AiResult<Value>> embed(std::string owner, bool permitted, Value request) override {
    record("embed", owner, request);
    if (!permitted) co_return std::unexpected(AiError::not_permitted(orvex_ai::task::Task::Embed));
    auto read = orvex_json::from_value<EmbedRequest>(Value(request));
    if (!read) co_return std::unexpected(invalid("embed: " + read.error().message));
    if (on_embed) co_return on_embed(owner, request);
    orvex_json::Array vectors;
    for (const std::string& text : read->texts) {
      vectors.emplace_back(orvex_json::Array{Value(text.size()), Value(1)});
    }
    co_return Value(orvex_json::Object{{"vectors", Value(std::move(vectors))}, {"dims", Value(2)}});
  }

  orvex_engine::Task<AiResult<std::vector<std::string>>> image_generate(std::string owner, bool permitted,
                                                                       Value request) override {
    record("image_generate", owner, request);
    co_return images(on_image_generate, owner, permitted, request);
  }
  orvex_engine::Task<AiResult<std::vector<std::string>>> image_edit(std::string owner, bool permitted,
                                                                   Value request) override {
    record("image_edit", owner, request);
    co_return images(on_image_edit, owner, permitted, request);
  }
  AiResult<Value> image_save(std::string_view owner, bool permitted,
                             const std::optional<std::filesystem::path>& workspace, const Value& request) override {
    record("image_save", owner, request);
    if (!permitted) return std::unexpected(AiError::not_permitted(orvex_ai::task::Task::Image));
    if (on_image_save) return on_image_save(owner, workspace, request);
    return std::unexpected(unscripted("image_save"));
  }

  orvex_engine::Task<AiResult<std::string>> media_start(std::shared_ptr<orvex_ai::media::JobLedger> ledger,
                                                        std::string owner, bool permitted, orvex_ai::media::Kind kind,
                                                        Value request, orvex_engine::CancelToken stop) override {
    record(std::string("media_start ") + std::string(orvex_ai::media::kind_name(kind)), owner, request);
    if (!permitted) {
      co_return std::unexpected(AiError::not_permitted(orvex_ai::media::task_of(kind) == "music"
                                                           ? orvex_ai::task::Task::Music
                                                           : orvex_ai::task::Task::Video));
    }
    if (on_media_start) co_return on_media_start(std::move(ledger), owner, kind, request, std::move(stop));
    co_return std::unexpected(unscripted("media_start"));
  }
  std::unique_ptr<orvex_ai::media::LiveJob> live_job(std::string_view owner, std::string_view job_id) override {
    record("live_job", owner, Value(job_id));
    return on_live_job ? on_live_job(owner, job_id) : nullptr;
  }
  AiResult<Value> delivered(std::string_view owner, std::string_view job_id, Value result) override {
    record("delivered", owner, Value(job_id));
    return on_delivered ? on_delivered(owner, job_id, std::move(result)) : AiResult<Value>(std::move(result));
  }

 private:
  // The members a chat request declares; any other is refused.
  struct ChatRequest {
    std::string tier;
    Value messages;
    std::optional<std::string> system;
    std::optional<double> temperature;
    std::optional<bool> stream;
    static auto json_record() {
      using orvex_json::field;
      return orvex_json::record<ChatRequest>("ChatRequest", field("tier", &ChatRequest::tier),
                                             field("messages", &ChatRequest::messages),
                                             field("system", &ChatRequest::system),
                                             field("temperature", &ChatRequest::temperature),
                                             field("stream", &ChatRequest::stream))
          .refuse_unknown();
    }
  };
  struct EmbedRequest {
    std::string tier;
    std::vector<std::string> texts;
    static auto json_record() {
      using orvex_json::field;
      return orvex_json::record<EmbedRequest>("EmbedRequest", field("tier", &EmbedRequest::tier),
                                              field("texts", &EmbedRequest::texts))
          .refuse_unknown();
    }
  };

  static AiError invalid(std::string message) {
    return AiError{.code = orvex_ai::error::AiErrorCode::invalid_input, .message = std::move(message),
                   .retry_after = std::nullopt};
  }
  static AiError unscripted(std::string_view call) {
    return AiError{.code = orvex_ai::error::AiErrorCode::provider_error,
                   .message = "no answer is scripted for " + std::string(call), .retry_after = std::nullopt};
  }

  void record(std::string_view call, std::string_view owner, const Value& request) {
    const std::scoped_lock hold(mu_);
    calls_.push_back(std::string(call) + " " + std::string(owner) + " " + orvex_json::to_string(request));
  }

  AiResult<std::unique_ptr<orvex_ai::chat::ChatStream>> checked_chat(bool permitted, const Value& request) {
    if (!permitted) return std::unexpected(AiError::not_permitted(orvex_ai::task::Task::Chat));
    auto read = orvex_json::from_value<ChatRequest>(Value(request));
    if (!read) return std::unexpected(invalid("chat: " + read.error().message));
    const std::scoped_lock hold(mu_);
    if (chats_.empty()) return std::unexpected(unscripted("chat_start"));
    std::variant<std::shared_ptr<ScriptedTurn>, AiError> next = std::move(chats_.front());
    chats_.pop_front();
    if (AiError* error = std::get_if<AiError>(&next)) return std::unexpected(std::move(*error));
    ++turns_started_;
    return std::make_unique<ScriptedStream>(std::get<std::shared_ptr<ScriptedTurn>>(std::move(next)));
  }

  static AiResult<std::vector<std::string>> images(const Answer<std::vector<std::string>>& answer,
                                                   std::string_view owner, bool permitted, const Value& request) {
    if (!permitted) return std::unexpected(AiError::not_permitted(orvex_ai::task::Task::Image));
    if (answer) return answer(owner, request);
    return std::unexpected(unscripted("images"));
  }

  mutable std::mutex mu_;
  std::deque<std::variant<std::shared_ptr<ScriptedTurn>, AiError>> chats_;
  std::vector<std::string> calls_;
  std::size_t turns_started_ = 0;
};

}  // namespace orvex_app_host::testing
