#include "desktop/ai/chat.h"

#include <limits>
#include <mutex>
#include <utility>
#include <variant>

#include "desktop/ai/audit.h"
#include "desktop/ai/image.h"
#include "desktop/ai/router.h"
#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/record.h"
#include "libs/platform/text/white_space.h"

namespace orvex_ai::chat {

using error::AiErrorCode;
using orvex_json::Value;
using orvexcode_message::stream::FinishReason;
using task::Task;
using task::Tier;
namespace chunk = orvexcode_message::stream::stream_chunk;

namespace {

struct ChatMessage {
  std::string role;
  std::string content;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ChatMessage>("ChatMessage", field("role", &ChatMessage::role),
                                           field("content", &ChatMessage::content))
        .refuse_unknown();
  }
};

struct ChatRequest {
  std::string tier;
  std::vector<ChatMessage> messages;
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

AiError invalid(std::string message) { return {AiErrorCode::invalid_input, std::move(message), std::nullopt}; }

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

using Channel = orvex_engine::Channel<ChatEvent>;

// What the turn has gathered so far; the reader of the model's stream writes it, the turn reads it
// once the race is over (the reader may still be ending its step then).
struct Gathered {
  std::mutex mu;
  std::string text;
  std::optional<std::string> finish;
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  bool usage = false;
};

class Stream final : public ChatStream {
 public:
  Stream(std::shared_ptr<Channel> events, orvex_engine::CancelToken token)
      : events_(std::move(events)), token_(std::move(token)) {}
  ~Stream() override {
    token_.cancel();
    events_->close();
  }
  orvex_engine::Task<std::optional<ChatEvent>> next() override {
    std::shared_ptr<Channel> events = events_;
    co_return co_await events->recv();
  }
  std::optional<ChatEvent> try_next() override {
    std::expected<ChatEvent, orvex_engine::RecvError> ready = events_->recv_for(std::chrono::nanoseconds(0));
    if (!ready) return std::nullopt;
    return std::move(*ready);
  }
  orvex_engine::CancelToken canceller() override { return token_; }

 private:
  std::shared_ptr<Channel> events_;
  orvex_engine::CancelToken token_;
};

// A failure of the turn, or none when it ended (done or cancelled, read from `gathered`).
using Pumped = std::optional<AiError>;

orvex_engine::Task<Pumped> pump(orvexcode_provider::SharedLanguageModel model, Checked checked,
                                orvexcode_provider::GenerateOptions options, std::shared_ptr<Channel> events,
                                std::shared_ptr<Gathered> gathered, orvex_engine::CancelToken token) {
  const Tier tier = checked.tier;
  std::expected<orvexcode_provider::ChunkStreamPtr, orvexcode_provider::error::ProviderError> stream =
      co_await model->generate(std::move(checked.messages), std::move(options));
  if (!stream) co_return error::from_provider(Task::Chat, tier, stream.error());
  for (;;) {
    std::optional<orvexcode_provider::StreamItem> item = co_await (*stream)->next();
    if (!item) co_return std::nullopt;
    if (!*item) co_return error::from_provider(Task::Chat, tier, item->error());
    if (auto* delta = std::get_if<chunk::TextDelta>(&**item)) {
      {
        const std::scoped_lock hold(gathered->mu);
        gathered->text += delta->delta;
      }
      if (!events->try_send(ChatEvent(std::in_place_index<0>, std::move(delta->delta)))) {
        // The stream is gone: nobody reads the rest.
        token.cancel();
        co_return std::nullopt;
      }
    } else if (const auto* finish = std::get_if<chunk::Finish>(&**item)) {
      const std::scoped_lock hold(gathered->mu);
      gathered->finish = std::string(finish_text(finish->reason));
      if (finish->usage.reported || finish->usage.input_tokens != 0 || finish->usage.output_tokens != 0) {
        gathered->input = saturating_add(gathered->input, finish->usage.input_tokens);
        gathered->output = saturating_add(gathered->output, finish->usage.output_tokens);
        gathered->usage = true;
      }
    } else if (const auto* failed = std::get_if<chunk::StreamError>(&**item)) {
      co_return error::from_provider_text(Task::Chat, tier, failed->message);
    }
  }
}

orvex_engine::Task<Pumped> cancelled(orvex_engine::CancelToken token) {
  co_await token.wait();
  co_return std::nullopt;
}

struct Turn {
  std::shared_ptr<orvex_host::host::Host> host;
  std::string package_id;
  orvex_clock::SteadyTime started;
  std::shared_ptr<const orvex_clock::Clock> clock;
  orvexcode_provider::SharedLanguageModel model;
  Checked checked;
  std::shared_ptr<Channel> events;
  orvex_engine::CancelToken token;
};

orvex_engine::Task<void> run(Turn turn) {
  const Tier tier = turn.checked.tier;
  auto gathered = std::make_shared<Gathered>();
  Pumped failed;
  {
    orvexcode_provider::GenerateOptions asked = options(turn.checked, turn.token);
    orvex_engine::Race<Pumped> race(*turn.clock);
    race.add(cancelled(turn.token));
    race.add(pump(std::move(turn.model), std::move(turn.checked), std::move(asked), turn.events, gathered, turn.token));
    orvex_engine::Race<Pumped>::Result first = co_await race.next(std::nullopt);
    if (!turn.token.cancelled() && first) failed = std::move(first->value);
  }
  ChatEvent last;
  std::string_view outcome = "ok";
  if (failed) {
    outcome = error::code_name(failed->code);
    last = ChatEvent(std::in_place_index<2>, std::move(*failed));
  } else {
    const std::scoped_lock hold(gathered->mu);
    ChatResult result;
    result.text = std::move(gathered->text);
    if (turn.token.cancelled()) {
      result.finish_reason = "cancelled";
      outcome = "cancelled";
    } else {
      result.finish_reason = gathered->finish.value_or("stop");
      if (gathered->usage) result.usage = Usage{gathered->input, gathered->output};
    }
    last = ChatEvent(std::in_place_index<1>, std::move(result));
  }
  audit::record(*turn.host, turn.package_id, Task::Chat, tier, turn.clock->steady_now() - turn.started, outcome);
  (void)turn.events->try_send(std::move(last));
  turn.events->close();
}

std::string debug_quoted(std::string_view text) { return orvex_json::quoted(text); }

}  // namespace

std::string_view finish_text(FinishReason reason) {
  switch (reason) {
    case FinishReason::EndTurn:
    case FinishReason::Stop:
      return "stop";
    case FinishReason::MaxTokens:
      return "length";
    case FinishReason::ContentFilter:
      return "content_filter";
    case FinishReason::ToolUse:
    case FinishReason::Other:
      break;
  }
  return "other";
}

std::expected<Checked, AiError> check(const Value& args) {
  std::expected<ChatRequest, orvex_json::Error> request = orvex_json::from_value<ChatRequest>(args);
  if (!request) return std::unexpected(invalid("chat: " + request.error().to_string()));
  const std::optional<Tier> tier = Tier::parse(request->tier);
  if (!tier) {
    return std::unexpected(
        invalid("chat: tier must be default, cheap, medium or expensive, not " + debug_quoted(request->tier)));
  }
  if (request->messages.empty()) return std::unexpected(invalid("chat: messages must not be empty"));
  if (request->messages.size() > kMessagesMax) return std::unexpected(invalid("chat: at most 500 messages"));
  for (std::size_t i = 0; i < request->messages.size(); ++i) {
    const std::string& role = request->messages[i].role;
    if (role != "user" && role != "assistant") {
      return std::unexpected(invalid("chat: messages[" + std::to_string(i) + "].role must be user or assistant, not " +
                                     debug_quoted(role) + " (system text goes in `system`)"));
    }
  }
  std::size_t bytes = request->system ? request->system->size() : 0;
  for (const ChatMessage& message : request->messages) bytes += message.content.size();
  if (bytes > kBytesMax) return std::unexpected(invalid("chat: the request is over 1000000 characters"));
  if (request->messages.back().role != "user") return std::unexpected(invalid("chat: the last message must be the user's"));
  if (request->temperature && !(*request->temperature >= 0 && *request->temperature <= 2)) {
    return std::unexpected(invalid("chat: temperature must be between 0 and 2"));
  }
  Checked out;
  out.tier = *tier;
  out.messages.reserve(request->messages.size());
  for (ChatMessage& message : request->messages) {
    orvexcode_provider::Message model_message = orvexcode_provider::Message::user(std::move(message.content));
    if (message.role == "assistant") model_message.role = orvexcode_message::conversation::Role::Assistant;
    out.messages.push_back(std::move(model_message));
  }
  if (request->system && !orvex_text::trim(*request->system).empty()) out.system = std::move(request->system);
  if (request->temperature) out.temperature = static_cast<float>(*request->temperature);
  return out;
}

orvexcode_provider::GenerateOptions options(const Checked& checked, orvex_engine::CancelToken cancel) {
  orvexcode_provider::GenerateOptions out;
  out.system = checked.system;
  out.temperature = checked.temperature.value_or(kTemperature);
  out.top_p = kTopP;
  out.presence_penalty = 0.0f;
  out.max_tokens = kMaxOutputTokens;
  out.reasoning_effort = orvexcode_provider::ReasoningEffort::Medium;
  out.cancel = std::move(cancel);
  return out;
}

std::unique_ptr<ChatStream> run_turn(std::shared_ptr<orvex_host::host::Host> host, std::string package_id,
                                     orvexcode_provider::SharedLanguageModel model, Checked checked,
                                     std::shared_ptr<const orvex_clock::Clock> clock, orvex_clock::SteadyTime started) {
  if (!clock) clock = image::system_clock();
  auto events = std::make_shared<Channel>(std::numeric_limits<std::size_t>::max());
  orvex_engine::CancelToken token = orvex_engine::CancelToken::make();
  auto stream = std::make_unique<Stream>(events, token);
  Turn turn{.host = std::move(host),
            .package_id = std::move(package_id),
            .started = started,
            .clock = std::move(clock),
            .model = std::move(model),
            .checked = std::move(checked),
            .events = std::move(events),
            .token = std::move(token)};
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    // Nowhere to run: the stream ends at once, which its reader takes as an interrupted turn.
    turn.events->close();
    return stream;
  }
  (void)orvex_engine::spawn(*engine, run(std::move(turn)));
  return stream;
}

namespace {

// The call up to its model; `tier` is set once the request was checked.
orvex_engine::Task<AiResult<orvexcode_provider::SharedLanguageModel>> prepare(std::shared_ptr<orvex_host::host::Host> host,
                                                                            const Value& args, bool permitted,
                                                                            std::optional<Checked>& checked) {
  if (!permitted) co_return std::unexpected(AiError::not_permitted(Task::Chat));
  std::expected<Checked, AiError> read = check(args);
  if (!read) co_return std::unexpected(std::move(read.error()));
  checked = std::move(*read);
  const Tier tier = checked->tier;
  orvex_settings::settings::Settings snapshot = *host->settings().get();
  co_await router::refresh_sign_ins(std::move(snapshot));
  const std::shared_ptr<const orvex_settings::settings::Settings> fresh = host->settings().get();
  std::expected<router::Route, AiError> route = router::resolve(*fresh, Task::Chat, tier);
  if (!route) co_return std::unexpected(std::move(route.error()));
  std::shared_ptr<models::ModelBuilder> builder = models::builder(*host);
  using Built = std::expected<orvexcode_provider::SharedLanguageModel, std::string>;
  Built built = co_await orvex_engine::blocking([builder, chosen = *route]() -> Built {
    try {
      return builder->build(chosen);
    } catch (const std::exception& e) {
      return std::unexpected(std::string("model build did not finish: ") + e.what());
    } catch (...) {
      return std::unexpected(std::string("model build did not finish: an unknown failure"));
    }
  });
  if (!built) co_return std::unexpected(error::from_provider_text(Task::Chat, tier, built.error()));
  co_return std::move(*built);
}

}  // namespace

orvex_engine::Task<AiResult<std::unique_ptr<ChatStream>>> start(std::shared_ptr<orvex_host::host::Host> host,
                                                                std::string package_id, Value args, bool permitted,
                                                                std::shared_ptr<const orvex_clock::Clock> clock) {
  if (!clock) clock = image::system_clock();
  const orvex_clock::SteadyTime started = clock->steady_now();
  std::optional<Checked> checked;
  AiResult<orvexcode_provider::SharedLanguageModel> model = co_await prepare(host, args, permitted, checked);
  if (!model) {
    std::optional<Tier> tier;
    if (checked) tier = checked->tier;
    audit::record(*host, package_id, Task::Chat, tier, clock->steady_now() - started, error::code_name(model.error().code));
    co_return std::unexpected(std::move(model.error()));
  }
  co_return run_turn(std::move(host), std::move(package_id), std::move(*model), std::move(*checked), std::move(clock),
                     started);
}

}  // namespace orvex_ai::chat
