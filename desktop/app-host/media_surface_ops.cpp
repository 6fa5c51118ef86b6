#include "desktop/app-host/media_surface_ops.h"

#include <utility>

#include "desktop/app-host/contain.h"
#include "desktop/app-host/env.h"
#include "desktop/app-host/media_surface/activation.h"
#include "desktop/app-host/media_surface/pump.h"
#include "desktop/app-host/media_surface_view.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"

namespace orvex_app_host::media_surface_ops {
namespace {

using media_surface::Session;
using orvex_engine::Task;
using orvex_json::Value;
using orvex_v8::OpError;
using orvex_v8::OpResult;
using orvex_v8::OpState;
using orvex_wm_types::error::Result;

// The label of an answer too large to hand over.
constexpr std::string_view kLabel = "app.mediaSurface";

// The options of open; members other than "windowId" are passed over.
struct OpenOpts {
  std::string window_id;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<OpenOpts>("OpenOpts", field("windowId", &OpenOpts::window_id));
  }
};

Makers real_makers() {
  return Makers{
      .host =
          [](const AppCtx& ctx, const orvex_wm_types::manifest::media_surface::MediaSurfaceSpec& spec) {
            return media_surface::view_adapter::real_host(ctx.env, ctx.manifest.id, ctx.console_key, spec,
                                                          ctx.folder);
          },
      .tokens = [](const AppCtx& ctx) -> std::shared_ptr<media_surface::Tokens> {
        return std::make_shared<media_surface::view_adapter::BrokerTokens>(ctx.manifest, ctx.env);
      },
      .clock = nullptr,
  };
}

OpResult answered(const Value& answer) {
  std::expected<std::string, OpError> text = serialize(answer);
  if (!text) return std::unexpected(std::move(text.error()));
  return orvex_v8::Value(std::move(*text));
}

// A session operation's answer, or its error coded.
Task<OpResult> finished(Task<Result<Value>> running) {
  Result<Value> done = co_await std::move(running);
  if (!done) co_return std::unexpected(env::coded(done.error()));
  co_return answered(*done);
}

Task<OpResult> fetched(Task<Value> running) {
  const Value events = co_await std::move(running);
  co_return answered(events);
}

// The open, and the end of its session when the isolate that asked for it ended meanwhile: the
// drop of its owner then found nothing to end.
Task<OpResult> opened(std::weak_ptr<media_surface::Owner> asked_by, media_surface::Opening opening) {
  const std::string app = opening.app;
  const std::uint64_t owner = opening.owner;
  Result<Value> handle = co_await media_surface::open(std::move(opening));
  if (!handle) co_return std::unexpected(env::coded(handle.error()));
  if (asked_by.expired()) {
    if (const std::string* text = handle->string_at("handle")) {
      if (Result<std::shared_ptr<Session>> left = media_surface::session(*text, app, owner)) {
        std::string reason = "package_stopped";
        co_await (*left)->end(std::move(reason));
      }
    }
  }
  co_return answered(*handle);
}

}  // namespace

std::uint64_t owner_in(OpState& state) {
  if (const std::shared_ptr<media_surface::Owner> owner = state.try_get<media_surface::Owner>()) return owner->number();
  auto made = std::make_shared<media_surface::Owner>(media_surface::draw());
  const std::uint64_t number = made->number();
  state.put(std::move(made));
  return number;
}

std::expected<std::shared_ptr<Session>, OpError> mine(OpState& state, std::string_view handle) {
  const std::shared_ptr<AppCtx> ctx = state.get<AppCtx>();
  Result<std::shared_ptr<Session>> found = media_surface::session(handle, ctx->manifest.id, owner_in(state));
  if (!found) return std::unexpected(env::coded(found.error()));
  return std::move(*found);
}

std::expected<std::string, OpError> serialize(const Value& answer) { return env::answer(kLabel, answer); }

Started op_app_media_surface_open(OpState& state, std::string_view options) {
  std::expected<OpenOpts, orvex_json::Error> opts = orvex_json::from_text<OpenOpts>(options);
  if (!opts) {
    return app_ext::rejected(env::coded(orvex_wm_types::error::ApiError(
        orvex_wm_types::error::code::invalid_args, "mediaSurface.open: " + opts.error().to_string())));
  }
  const std::uint64_t owner = owner_in(state);
  const std::shared_ptr<AppCtx> ctx = state.get<AppCtx>();
  const auto& spec = ctx->manifest.permissions.media_surface;
  if (!spec) return app_ext::rejected(env::denied("mediaSurface: this package has no approved permissions.mediaSurface"));
  const std::shared_ptr<Makers> test_makers = state.try_get<Makers>();
  const Makers makers = test_makers != nullptr ? *test_makers : real_makers();
  media_surface::Opening opening{.app = ctx->manifest.id,
                                 .window = std::move(opts->window_id),
                                 .owner = owner,
                                 .host = makers.host(*ctx, *spec),
                                 .tokens = makers.tokens(*ctx),
                                 .clock = makers.clock != nullptr ? makers.clock
                                                                  : std::make_shared<orvex_clock::SystemClock>(),
                                 .start_pump = media_surface::pump_start(spec->oauth)};
  return opened(state.try_get<media_surface::Owner>(), std::move(opening));
}

Started op_app_media_surface_post(OpState& state, std::string_view handle, std::string message) {
  auto found = mine(state, handle);
  if (!found) return app_ext::rejected(std::move(found.error()));
  return finished((*found)->post(std::move(message)));
}

Started op_app_media_surface_activate(OpState& state, std::string_view handle) {
  auto found = mine(state, handle);
  if (!found) return app_ext::rejected(std::move(found.error()));
  return finished(media_surface::activate(std::move(*found)));
}

OpResult op_app_media_surface_state(OpState& state, std::string_view handle) {
  auto answer = contain::value("op_app_media_surface_state", [&]() -> std::expected<std::string, OpError> {
    auto found = mine(state, handle);
    if (!found) return std::unexpected(std::move(found.error()));
    return serialize((*found)->state());
  });
  if (!answer) return std::unexpected(std::move(answer.error()));
  return orvex_v8::Value(std::move(*answer));
}

Started op_app_media_surface_events(OpState& state, std::string_view handle) {
  auto found = mine(state, handle);
  if (!found) return app_ext::rejected(std::move(found.error()));
  return fetched((*found)->events());
}

Started op_app_media_surface_close(OpState& state, std::string_view handle) {
  auto found = mine(state, handle);
  if (!found) return app_ext::rejected(std::move(found.error()));
  return finished((*found)->close());
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_media_surface_open",
               [](app_ext::Call& call) { return op_app_media_surface_open(call.state, call.args.text(0)); });
  bodies.async("op_app_media_surface_post", [](app_ext::Call& call) {
    return op_app_media_surface_post(call.state, call.args.text(0), call.args.take_text(1));
  });
  bodies.async("op_app_media_surface_activate",
               [](app_ext::Call& call) { return op_app_media_surface_activate(call.state, call.args.text(0)); });
  bodies.sync("op_app_media_surface_state",
              [](app_ext::Call& call) { return op_app_media_surface_state(call.state, call.args.text(0)); });
  bodies.async("op_app_media_surface_events",
               [](app_ext::Call& call) { return op_app_media_surface_events(call.state, call.args.text(0)); });
  bodies.async("op_app_media_surface_close",
               [](app_ext::Call& call) { return op_app_media_surface_close(call.state, call.args.text(0)); });
}

}  // namespace orvex_app_host::media_surface_ops
