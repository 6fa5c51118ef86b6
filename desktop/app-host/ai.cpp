#include "desktop/app-host/ai.h"

#include <utility>
#include <variant>
#include <vector>

#include "desktop/ai/router.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/env.h"
#include "desktop/host/host.h"
#include "desktop/provider/connection_test.h"
#include "desktop/settings/store.h"
#include "desktop/wm-types/not_built.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::ai {
namespace {

using orvex_ai::AiError;
using orvex_ai::chat::ChatEvent;
using orvex_ai::chat::ChatStream;
using orvex_engine::Task;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_v8::OpError;
using orvex_v8::OpResult;
using orvex_v8::OpState;
using Settings = orvex_settings::settings::Settings;
using Permissions = orvex_wm_types::manifest::Permissions;

constexpr std::string_view kChatLabel = "app.ai.chat";

Task<bool> refreshed(Settings settings) {
  orvex_provider::connection_test::World world;
  co_await orvex_ai::router::refresh_sign_ins(std::move(settings), std::move(world));
  co_return true;
}

// A refresh that did not finish is passed over: the caller goes on with the sign-ins as they are.
Task<void> refresh_waited(Task<offload::Ended<bool>> call) { (void)co_await std::move(call); }

// capabilities() or unavailable(): the router's report on fresh settings, each task that the
// manifest does not name left out.
Task<OpResult> reported(Task<void> refresh, std::shared_ptr<env::AppHostEnv> env, Permissions permissions,
                        bool unavailable) {
  co_await std::move(refresh);
  const std::shared_ptr<const Settings> now = env->settings().get();
  Object kept;
  if (unavailable) {
    for (auto& [task, tiers] : orvex_ai::router::unavailable(*now)) {
      if (!permissions.ai_allows(task)) continue;
      Object why;
      for (const auto& [tier, error] : tiers) why.push_back(tier, orvex_ai::error::to_json(error));
      kept.push_back(task, Value(std::move(why)));
    }
    co_return answered("app.ai.unavailable", Value(std::move(kept)));
  }
  for (auto& [task, tiers] : orvex_ai::router::capabilities(*now)) {
    if (!permissions.ai_allows(task)) continue;
    Array names;
    names.reserve(tiers.size());
    for (std::string& tier : tiers) names.emplace_back(std::move(tier));
    kept.push_back(task, Value(std::move(names)));
  }
  co_return answered("app.ai.capabilities", Value(std::move(kept)));
}

// The stream the services started, filed among the isolate's turns.
Task<OpResult> filed(std::weak_ptr<Streams> table,
                     Task<offload::Ended<orvex_ai::AiResult<std::unique_ptr<ChatStream>>>> call) {
  offload::Ended<orvex_ai::AiResult<std::unique_ptr<ChatStream>>> ended = co_await std::move(call);
  if (!ended) co_return orvex_v8::Value(invalid_input_json(std::move(ended.error())));
  if (!*ended) co_return orvex_v8::Value(error_json(ended->error()));
  const std::shared_ptr<Streams> held = table.lock();
  // The isolate went while the turn started: the stream is dropped here, which cancels it, and
  // nobody is left to read the answer.
  if (held == nullptr) {
    co_return orvex_v8::Value(invalid_input_json(std::string(offload::kDidNotFinish) + "the package stopped"));
  }
  std::string id = held->add(std::move(**ended));
  co_return answered(kChatLabel, Value(Object{{"id", Value(std::move(id))}}));
}

// One chat-next's take of a turn: the text pieces, and the end ("done" or "error") once it came.
struct Batch {
  Array chunks;
  std::string_view end;  // "done", "error", or empty while the turn goes on
  Value ended;

  void take(ChatEvent&& event) {
    if (std::string* piece = std::get_if<std::string>(&event)) {
      chunks.emplace_back(std::move(*piece));
    } else if (const auto* result = std::get_if<orvex_ai::chat::ChatResult>(&event)) {
      end = "done";
      ended = orvex_ai::chat::to_json(*result);
    } else {
      end = "error";
      ended = orvex_ai::error::to_json(std::get<AiError>(event));
    }
  }
};

// Waits once for the turn's next event, then takes what is ready without waiting, up to a batch.
Task<Batch> next_batch(std::shared_ptr<LockedStream> turn) {
  const orvex_engine::AsyncMutex::Guard held = co_await turn->lock.lock();
  Batch batch;
  if (std::optional<ChatEvent> first = co_await turn->stream->next()) batch.take(std::move(*first));
  while (batch.end.empty() && batch.chunks.size() < kBatch) {
    std::optional<ChatEvent> ready = turn->stream->try_next();
    if (!ready) break;
    batch.take(std::move(*ready));
  }
  co_return batch;
}

// The batch answered; a turn that ended leaves the table with it.
Task<OpResult> delivered(std::weak_ptr<Streams> table, std::string id, Task<offload::Ended<Batch>> call) {
  offload::Ended<Batch> ended = co_await std::move(call);
  if (!ended) co_return orvex_v8::Value(invalid_input_json(std::move(ended.error())));
  Batch& batch = *ended;
  if (batch.end.empty() && batch.chunks.empty()) {
    // The stream ended without its result.
    batch.end = "error";
    batch.ended = orvex_ai::error::to_json(AiError::interrupted());
  }
  if (!batch.end.empty()) {
    if (const std::shared_ptr<Streams> held = table.lock()) held->remove(id);
  }
  Object out;
  out.reserve(2);
  out.push_back("chunks", Value(std::move(batch.chunks)));
  if (!batch.end.empty()) out.push_back(std::string(batch.end), std::move(batch.ended));
  co_return answered(kChatLabel, Value(std::move(out)));
}

}  // namespace

std::string Streams::add(std::unique_ptr<ChatStream> stream) {
  orvex_engine::CancelToken canceller = stream->canceller();
  auto locked = std::make_shared<LockedStream>();
  locked->stream = std::move(stream);
  const std::scoped_lock hold(mu_);
  std::string id = "ai" + std::to_string(++counter_);
  turns_.insert_or_assign(id, Turn{.stream = std::move(locked), .canceller = std::move(canceller)});
  return id;
}

std::shared_ptr<LockedStream> Streams::stream(std::string_view id) const {
  const std::scoped_lock hold(mu_);
  const auto found = turns_.find(std::string(id));
  return found != turns_.end() ? found->second.stream : nullptr;
}

void Streams::cancel(std::string_view id) const {
  std::optional<orvex_engine::CancelToken> canceller;
  {
    const std::scoped_lock hold(mu_);
    const auto found = turns_.find(std::string(id));
    if (found == turns_.end()) return;
    canceller = found->second.canceller;
  }
  canceller->cancel();
}

void Streams::remove(std::string_view id) {
  std::unordered_map<std::string, Turn>::node_type gone;
  const std::scoped_lock hold(mu_);
  gone = turns_.extract(std::string(id));
  // `gone` (and with it, when no chat-next still reads it, the stream) goes after the lock.
}

std::shared_ptr<Streams> streams(OpState& state) {
  std::shared_ptr<Streams> table = state.try_get<Streams>();
  if (table == nullptr) {
    table = std::make_shared<Streams>();
    state.put(table);
  }
  return table;
}

std::string error_json(const AiError& error) {
  return orvex_json::to_string(Value(Object{{"error", orvex_ai::error::to_json(error)}}));
}

std::string invalid_input_json(std::string message) {
  return error_json(AiError{.code = orvex_ai::error::AiErrorCode::invalid_input, .message = std::move(message),
                            .retry_after = std::nullopt});
}

std::string not_built_json(std::string_view name, std::string_view what) {
  orvex_wm_types::error::ApiError missing = orvex_wm_types::error::not_built(name, what);
  Object error{{"code", Value(std::move(missing.code))}, {"message", Value(std::move(missing.message))}};
  return orvex_json::to_string(Value(Object{{"error", Value(std::move(error))}}));
}

Task<void> refresh_sign_ins(OpState& state) {
  Settings copy = *state.get<AppCtx>()->env->settings().get();
  return refresh_waited(offload::off_isolate(state, refreshed(std::move(copy))));
}

CallStart call_start(OpState& state, std::string_view task) {
  const std::shared_ptr<AppCtx> ctx = state.get<AppCtx>();
  CallStart start{.host = ctx->env->host_arc(),
                  .package_id = ctx->manifest.id,
                  .permitted = ctx->manifest.permissions.ai_allows(task),
                  .services = nullptr};
  if (start.host != nullptr) start.services = orvex_ai::installed(*start.host);
  return start;
}

std::expected<Value, std::string> request_value(std::string_view prefix, std::string_view text) {
  std::expected<Value, orvex_json::Error> read = orvex_json::read(text);
  if (!read) return std::unexpected(invalid_input_json(std::string(prefix) + ": " + read.error().to_string()));
  return std::move(*read);
}

Task<OpResult> at_once(std::string answer) { co_return orvex_v8::Value(std::move(answer)); }

OpResult answered(std::string_view label, const Value& value) {
  std::expected<std::string, OpError> text = env::answer(label, value);
  if (!text) return std::unexpected(std::move(text.error()));
  return orvex_v8::Value(std::move(*text));
}

Task<OpResult> op_app_ai_chat_start(OpState& state, std::string request) {
  CallStart start = call_start(state, "chat");
  std::expected<Value, std::string> value = request_value("chat", request);
  if (!value) return at_once(std::move(value.error()));
  if (start.services == nullptr || !start.services->serves("chat")) {
    return at_once(not_built_json(kChatLabel, "chat calls"));
  }
  orvex_ai::Services& services = *start.services;
  auto call = offload::off_isolate(
      state,
      holding(start.services, services.chat_start(std::move(start.package_id), start.permitted, std::move(*value))));
  return filed(streams(state), std::move(call));
}

Task<OpResult> op_app_ai_chat_next(OpState& state, std::string id) {
  const std::shared_ptr<Streams> table = streams(state);
  std::shared_ptr<LockedStream> turn = table->stream(id);
  if (turn == nullptr) {
    return at_once(invalid_input_json("chat: " + orvex_json::quoted(id) + " is not a turn this package started"));
  }
  auto call = offload::off_isolate(state, next_batch(std::move(turn)));
  return delivered(table, std::move(id), std::move(call));
}

void op_app_ai_chat_cancel(OpState& state, std::string_view id) { streams(state)->cancel(id); }

void add_to(app_ext::Bodies& bodies) {
  using Started = std::expected<Task<OpResult>, OpError>;
  bodies.async("op_app_ai_capabilities", [](app_ext::Call& call) -> Started {
    const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
    return reported(refresh_sign_ins(call.state), ctx->env, ctx->manifest.permissions, false);
  });
  bodies.async("op_app_ai_unavailable", [](app_ext::Call& call) -> Started {
    const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
    return reported(refresh_sign_ins(call.state), ctx->env, ctx->manifest.permissions, true);
  });
  bodies.async("op_app_ai_chat_start", [](app_ext::Call& call) -> Started {
    return op_app_ai_chat_start(call.state, call.args.take_text(0));
  });
  bodies.async("op_app_ai_chat_next", [](app_ext::Call& call) -> Started {
    return op_app_ai_chat_next(call.state, call.args.take_text(0));
  });
  bodies.sync("op_app_ai_chat_cancel", [](app_ext::Call& call) -> OpResult {
    op_app_ai_chat_cancel(call.state, call.args.text(0));
    return orvex_v8::Value(nullptr);
  });
}

}  // namespace orvex_app_host::ai
