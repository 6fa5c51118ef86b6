#include "desktop/app-host/pump.h"

#include <expected>
#include <utility>

#include "desktop/app-host/ctx.h"
#include "desktop/app-host/inbound.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"

namespace orvex_app_host::pump {

namespace {

using orvex_apps::running::AppRequest;
using orvex_apps::running::Pending;
using orvex_apps::running::RequestStream;
using orvex_engine::Task;
using orvex_v8::OpError;
using orvex_v8::OpResult;

// Lets the next `op_app_next` in once this one's task is over, however it ends.
struct Waiting {
  std::shared_ptr<Inflight> inflight;
  Waiting(std::shared_ptr<Inflight> held) noexcept : inflight(std::move(held)) {}
  Waiting(Waiting&& other) noexcept : inflight(std::move(other.inflight)) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  Waiting& operator=(Waiting&&) = delete;
  ~Waiting() { done(); }
  // Once, before the task answers: the pump asks for the next request as soon as it has this
  // one, and the frame may be freed only after that.
  void done() noexcept {
    if (!inflight) return;
    inflight->waiting.store(false);
    inflight.reset();
  }
};

// Waits for the next request the package may be handed, skipping (and refusing to their waiters)
// those over the admission limit, and lists it as in flight. The wait holds no thread: the next
// send, or the close of the queue when the isolate's context goes, wakes it.
Task<OpResult> next(std::optional<RequestStream> requests, std::shared_ptr<Pending> pending,
                    std::shared_ptr<env::AppHostEnv> env, Waiting waiting) {
  const std::shared_ptr<Inflight> inflight = waiting.inflight;
  if (!requests) {
    waiting.done();
    co_return std::unexpected(OpError::error(std::string(kShutDown)));
  }
  // Without a reply map nobody waits: a refused request is only logged.
  if (!pending) pending = std::make_shared<Pending>();
  for (;;) {
    std::optional<AppRequest> request = co_await requests->next();
    if (!request) {
      waiting.done();
      co_return std::unexpected(OpError::error(std::string(kShutDown)));
    }
    std::optional<std::string> text = inbound::admit(*request, *pending, inbound::kLimit);
    if (!text) continue;
    bool person_acted = false;
    if (const std::optional<std::string_view> window = own_window_of(request->kind, request->ctx); window && env) {
      person_acted = env->person_acted(*window, kPersonActedWithin);
    }
    inflight->callers.handed(request->id, request->kind, std::move(request->ctx), person_acted);
    if (request->trace) inflight->traces.insert(request->id, std::move(*request->trace));
    waiting.done();
    co_return orvex_v8::Value(std::move(*text));
  }
}

std::expected<Task<OpResult>, OpError> op_app_next(app_ext::Call& call) {
  const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
  std::shared_ptr<Inflight> listed = inflight(call.state);
  if (listed->waiting.exchange(true)) return std::unexpected(OpError::error(std::string(kAlreadyWaiting)));
  std::optional<RequestStream> requests;
  if (ctx->requests) requests = ctx->requests->stream();
  return next(std::move(requests), ctx->pending, ctx->env, Waiting(std::move(listed)));
}

OpResult op_app_reply(app_ext::Call& call) {
  const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
  const std::string& id = call.args.text(0);
  if (std::shared_ptr<Inflight> listed = call.state.try_get<Inflight>()) {
    listed->traces.remove(id);
    listed->callers.answered(id);
  }
  if (ctx->pending) {
    const std::string& error = call.args.text(2);
    if (!error.empty()) {
      (void)ctx->pending->complete(id, std::unexpected(error));
    } else {
      std::expected<orvex_json::Value, orvex_json::Error> value = orvex_json::read(call.args.text(1));
      // A result that is not JSON answers null; a reply nobody waits for is dropped.
      (void)ctx->pending->complete(id, value ? std::move(*value) : orvex_json::Value());
    }
  }
  return orvex_v8::Undefined{};
}

}  // namespace

std::optional<std::string_view> own_window_of(std::string_view kind, const std::optional<orvex_json::Value>& ctx) {
  if (kind != "command" || !ctx) return std::nullopt;
  const std::string* caller = ctx->string_at("caller");
  if (caller == nullptr || *caller != kOwnWindow) return std::nullopt;
  const std::string* window = ctx->string_at("windowId");
  if (window == nullptr) return std::nullopt;
  return std::string_view(*window);
}

std::optional<std::string> origin_of(std::string_view kind, const std::optional<orvex_json::Value>& ctx,
                                     bool person_acted) {
  if (kind == "ping") return std::nullopt;
  if (kind != "command") return "kind:" + std::string(kind);
  const std::string* caller = ctx ? ctx->string_at("caller") : nullptr;
  if (caller == nullptr) return std::string("core");
  if (*caller == kOwnWindow && !person_acted) return std::string(kUnconfirmedUi);
  return *caller;
}

void Callers::handed(std::string id, std::string kind, std::optional<orvex_json::Value> ctx, bool person_acted) {
  std::optional<std::string> origin = origin_of(kind, ctx, person_acted);
  std::lock_guard lock(mu_);
  callers_.insert_or_assign(std::move(id), Caller{std::move(kind), std::move(ctx), std::move(origin)});
}

void Callers::answered(std::string_view id) {
  std::lock_guard lock(mu_);
  if (auto at = callers_.find(id); at != callers_.end()) callers_.erase(at);
}

std::optional<Caller> Callers::of(std::string_view id) const {
  std::lock_guard lock(mu_);
  auto at = callers_.find(id);
  if (at == callers_.end()) return std::nullopt;
  return at->second;
}

std::vector<Caller> Callers::in_flight() const {
  std::lock_guard lock(mu_);
  std::vector<Caller> all;
  all.reserve(callers_.size());
  for (const auto& [id, caller] : callers_) all.push_back(caller);
  return all;
}

std::vector<std::string> Callers::origins() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> all;
  all.reserve(callers_.size());
  for (const auto& [id, caller] : callers_) {
    if (caller.origin) all.push_back(*caller.origin);
  }
  return all;
}

std::size_t Callers::size() const {
  std::lock_guard lock(mu_);
  return callers_.size();
}

std::shared_ptr<Inflight> inflight(orvex_v8::OpState& state) {
  std::shared_ptr<Inflight> found = state.try_get<Inflight>();
  if (!found) {
    found = std::make_shared<Inflight>();
    state.put(found);
  }
  return found;
}

void add_to(app_ext::Bodies& bodies) {
  // Its first step takes a request already queued or registers its wait: never blocking, so it
  // runs on the isolate's thread.
  bodies.async_here("op_app_next", op_app_next);
  bodies.sync("op_app_reply", op_app_reply);
}

}  // namespace orvex_app_host::pump
