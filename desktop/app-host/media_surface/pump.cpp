#include "desktop/app-host/media_surface/pump.h"

#include <algorithm>
#include <expected>
#include <string_view>
#include <utility>

#include "desktop/app-host/media_surface/bridge.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"

namespace orvex_app_host::media_surface {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_engine::Task;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The longest message text taken from the surface, in bytes.
constexpr std::size_t kMessageMax = 65536;
// The most characters of a surface script's error the package sees.
constexpr std::size_t kScriptErrorMax = 300;

Value error_event(std::string_view error_code, std::string message) {
  Object event;
  event.push_back("type", "error");
  event.push_back("code", std::string(error_code));
  event.push_back("message", std::move(message));
  return Value(std::move(event));
}

void take_message(Session& session, const Value& entry) {
  const std::string* data = entry.string_at("data");
  const std::string_view text = data != nullptr ? std::string_view(*data) : std::string_view("null");
  if (text.size() > kMessageMax) return;
  std::expected<Value, orvex_json::Error> parsed = orvex_json::read(text);
  if (!parsed) return;
  Object event;
  event.push_back("type", "message");
  event.push_back("data", std::move(*parsed));
  session.queue(Value(std::move(event)));
}

void take_error(Session& session, const Value& entry) {
  const std::string* message = entry.string_at("message");
  std::string text = message != nullptr ? *message : std::string();
  text.resize(orvex_json::utf8_prefix_bytes(text, kScriptErrorMax));
  session.queue(error_event("surface_script", std::move(text)));
}

Task<void> answer_token(Session& session, const Value& entry, const std::vector<std::string>& providers) {
  const Value* id_member = entry.find("id");
  const std::uint64_t id = id_member != nullptr ? id_member->to_u64().value_or(0) : 0;
  const std::string* name_member = entry.string_at("name");
  std::string name = name_member != nullptr ? *name_member : std::string();

  Result<std::string> token = std::unexpected(not_approved(name));
  if (std::ranges::find(providers, name) != providers.end()) token = co_await session.tokens->token(name);

  if (token) {
    // What the evaluation answers changes nothing: the token reaches the surface's promise or
    // nowhere.
    (void)co_await session.surface->eval(bridge::token(id, *token));
    session.host->audit("token", "handed", name);
    co_return;
  }
  const ApiError& refused = token.error();
  (void)co_await session.surface->eval(bridge::token_failed(id, refused.code, refused.message));
  session.host->audit("token", "refused", name + ": " + refused.code);
  session.queue(error_event("token_refused", "no token for " + orvex_json::quoted(name) + ": " + refused.message));
}

// The drained outbox's entries, in order; anything that is not an array of known entries is
// passed over.
Task<void> take_outbox(Session& session, const std::string& drained, const std::vector<std::string>& providers) {
  std::expected<Value, orvex_json::Error> outbox = orvex_json::read(drained);
  if (!outbox || !outbox->is_array()) co_return;
  for (const Value& entry : outbox->as_array()) {
    const std::string* type = entry.string_at("type");
    if (type == nullptr) continue;
    if (*type == "message") {
      take_message(session, entry);
    } else if (*type == "error") {
      take_error(session, entry);
    } else if (*type == "token") {
      co_await answer_token(session, entry, providers);
    }
  }
}

}  // namespace

Task<void> pump(std::shared_ptr<Session> session, std::vector<std::string> providers) {
  for (;;) {
    if (session->locked([](const Session::Fields& fields) { return fields.closed; })) co_return;
    if (!session->host->window_open(session->window)) {
      co_await session->end("window_closed");
      co_return;
    }
    if (!session->locked([](const Session::Fields& fields) { return fields.watching; })) {
      // A watch that could not be put in is tried again on the next tick.
      if (co_await session->host->watch(session->window)) {
        session->locked([](Session::Fields& fields) { fields.watching = true; });
      }
    }

    Surface::Evaluated drained = co_await session->surface->eval(std::string(bridge::kDrain));
    std::uint32_t failures = 0;
    if (drained && drained->is_string()) {
      session->locked([](Session::Fields& fields) { fields.failures = 0; });
      co_await take_outbox(*session, drained->as_string(), providers);
    } else {
      failures = session->locked([](Session::Fields& fields) { return ++fields.failures; });
    }
    if (failures >= kFailedDrainsMax) {
      session->queue(error_event("surface_lost", "The media surface stopped answering."));
      co_await session->end("surface_lost");
      co_return;
    }

    co_await orvex_engine::sleep_until(*session->clock, session->clock->steady_now() + kPumpEvery);
  }
}

StartPump pump_start(std::vector<std::string> providers) {
  return [providers = std::move(providers)](std::shared_ptr<Session> session) {
    orvex_engine::Engine& engine = session->engine;
    (void)orvex_engine::spawn(engine, pump(std::move(session), providers));
  };
}

}  // namespace orvex_app_host::media_surface
