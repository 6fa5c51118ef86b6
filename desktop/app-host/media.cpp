#include "desktop/app-host/media.h"

#include <memory>
#include <optional>
#include <utility>

#include "desktop/app-host/env.h"
#include "desktop/apps/activity.h"
#include "desktop/chat/chat.h"
#include "desktop/host/blobs.h"
#include "desktop/host/events.h"
#include "desktop/native-views/media.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"

namespace orvex_app_host::media {

namespace {

using orvex_json::Value;
using orvex_v8::OpError;
using orvex_wm_types::error::ApiError;

std::string owner_of(const AppCtx& ctx) { return "app:" + ctx.manifest.id; }

}  // namespace

void now_playing(const AppCtx& ctx, std::string_view info) {
  if (!ctx.manifest.permissions.media.requested()) return;
  auto parsed = orvex_json::read(info);
  const Value value = parsed ? std::move(*parsed) : Value();
  orvex_native_views::media::set_now_playing(ctx.env->desk().now_playing.get(), value);
  if (std::optional<orvex_desktop_model::MediaNow> media = orvex_apps::media_of(value)) {
    orvex_apps::set_media(*ctx.env, ctx.manifest.id, std::move(media));
  }
}

void clear(const AppCtx& ctx) {
  if (!ctx.manifest.permissions.media.requested()) return;
  orvex_native_views::media::clear(ctx.env->desk().now_playing.get());
  orvex_apps::set_media(*ctx.env, ctx.manifest.id, std::nullopt);
}

std::expected<std::string, OpError> blob_put(const AppCtx& ctx, std::string_view media_type,
                                             std::string_view base64) {
  auto bytes = orvex_text::base64_decode(base64);
  if (!bytes) {
    return std::unexpected(env::coded(ApiError("invalid_args", "blobs.put: not base64: " + bytes.error().to_string())));
  }
  auto handle = ctx.env->blobs().put(owner_of(ctx), media_type, orvex_host::blobs::Bytes(bytes->begin(), bytes->end()));
  if (!handle) return std::unexpected(env::coded(handle.error()));
  return orvex_json::to_string(Value(orvex_json::Object{{"handle", Value(std::move(*handle))}}));
}

std::expected<std::string, OpError> agent_attach(const AppCtx& ctx, std::string_view handle, std::string_view note) {
  if (!ctx.manifest.permissions.assistant.requested()) return std::unexpected(env::denied(kAttachNotGranted));
  auto blob = ctx.env->blobs().share(owner_of(ctx), handle);
  if (!blob) return std::unexpected(OpError::error("agent.attach: no blob " + orvex_json::quoted(handle)));
  const auto& [media_type, bytes] = *blob;
  if (!media_type.starts_with("image/")) {
    return std::unexpected(
        OpError::error("agent.attach: " + media_type + " is not an image; only images reach the assistant"));
  }
  orvex_chat::chat::Attachment attachment{
      .media_type = media_type,
      .data = orvex_text::base64_encode(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())),
  };
  const std::string stamped = note.empty() ? "from " + ctx.manifest.id : std::string(note);
  ctx.env->attach_to_chat(ctx.manifest.id, std::move(attachment), stamped);
  ctx.env->bus().emit(orvex_desktop_model::events::ChatChanged{});
  return std::string("true");
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_media_now_playing", [](app_ext::Call& call) -> orvex_v8::OpResult {
    now_playing(*call.state.get<AppCtx>(), call.args.text(0));
    return orvex_v8::Value(orvex_v8::Undefined{});
  });
  bodies.sync("op_app_media_clear", [](app_ext::Call& call) -> orvex_v8::OpResult {
    clear(*call.state.get<AppCtx>());
    return orvex_v8::Value(orvex_v8::Undefined{});
  });
  bodies.sync("op_app_blob_put", [](app_ext::Call& call) -> orvex_v8::OpResult {
    auto answer = blob_put(*call.state.get<AppCtx>(), call.args.text(0), call.args.text(1));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return orvex_v8::Value(std::move(*answer));
  });
  bodies.sync("op_app_agent_attach", [](app_ext::Call& call) -> orvex_v8::OpResult {
    auto answer = agent_attach(*call.state.get<AppCtx>(), call.args.text(0), call.args.text(1));
    if (!answer) return std::unexpected(std::move(answer.error()));
    return orvex_v8::Value(std::move(*answer));
  });
}

}  // namespace orvex_app_host::media
