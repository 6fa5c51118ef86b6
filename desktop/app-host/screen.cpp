#include "desktop/app-host/screen.h"

#include <exception>
#include <utility>

#include "desktop/app-host/env.h"
#include "desktop/app-host/offload.h"
#include "desktop/host/blobs.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::screen {

namespace {

namespace grab = orvex_native_views::screen;
using orvex_json::Value;
using orvex_v8::OpError;
using orvex_wm_types::error::ApiError;
using Answer = std::expected<std::string, OpError>;

// What the blocking thread hands back: the picture or its coded failure, or what the grabber threw.
using Taken = std::expected<orvex_wm_types::error::Result<std::string>, std::string>;

Taken take(grab::ScreenGrabber& grabber, const grab::Target& target) {
  try {
    auto folder = grab::CaptureFolder::in_profile();
    if (!folder) {
      return orvex_wm_types::error::Result<std::string>(std::unexpected(
          ApiError(orvex_wm_types::error::code::internal, "screen capture folder: " + folder.error().message())));
    }
    return grab::capture(grabber, *folder, target);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  } catch (...) {
    return std::unexpected(std::string("unknown exception"));
  }
}

orvex_engine::Task<Answer> finish(orvex_engine::Task<offload::Ended<Answer>> ended) {
  offload::Ended<Answer> answer = co_await std::move(ended);
  if (!answer) co_return std::unexpected(OpError::error("capture task: " + answer.error()));
  co_return std::move(*answer);
}

orvex_engine::Task<orvex_v8::OpResult> as_op_result(orvex_engine::Task<Answer> task) {
  Answer answer = co_await std::move(task);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return orvex_v8::Value(std::move(*answer));
}

}  // namespace

std::expected<grab::Target, OpError> read_target(std::string_view options) {
  auto parsed = orvex_json::read(options);
  const Value value = parsed ? std::move(*parsed) : Value();
  auto target = grab::Target::from_json(value);
  if (!target) return std::unexpected(env::coded(target.error()));
  return std::move(*target);
}

orvex_engine::Task<Answer> capture(std::shared_ptr<env::AppHostEnv> env, std::shared_ptr<grab::ScreenGrabber> grabber,
                                   std::string owner, grab::Target target) {
  auto work = [grabber, target = std::move(target)] { return take(*grabber, target); };
  Taken taken = co_await orvex_engine::blocking(std::move(work));
  if (!taken) co_return std::unexpected(OpError::error("capture task: " + taken.error()));
  if (!*taken) co_return std::unexpected(env::coded(taken->error()));
  const std::string& png = **taken;
  const std::uint64_t size = png.size();
  auto handle = env->blobs().put(owner, "image/png", orvex_host::blobs::Bytes(png.begin(), png.end()));
  if (!handle) co_return std::unexpected(env::coded(handle.error()));
  const Value result(orvex_json::Object{
      {"handle", Value(std::move(*handle))}, {"mime", Value("image/png")}, {"bytes", Value(size)}});
  co_return orvex_json::to_string(result);
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_screen_capture",
               [](app_ext::Call& call) -> std::expected<orvex_engine::Task<orvex_v8::OpResult>, OpError> {
                 const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
                 if (!ctx->manifest.permissions.screen.requested()) return app_ext::rejected(env::denied(kNotGranted));
                 auto target = read_target(call.args.text(0));
                 if (!target) return app_ext::rejected(std::move(target.error()));
                 std::shared_ptr<grab::ScreenGrabber> grabber = ctx->env->desk().grabber;
                 if (grabber == nullptr) {
                   return app_ext::rejected(
                       env::coded(ApiError(orvex_wm_types::error::code::unavailable, std::string(kNoGrabber))));
                 }
                 auto ended = offload::off_isolate(
                     call.state, capture(ctx->env, std::move(grabber), "app:" + ctx->manifest.id, std::move(*target)));
                 return as_op_result(finish(std::move(ended)));
               });
  bodies.sync("op_app_screen_request", [](app_ext::Call& call) -> orvex_v8::OpResult {
    const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
    if (ctx->manifest.permissions.screen.requested()) grab::open_settings();
    return orvex_v8::Value(orvex_v8::Undefined{});
  });
}

}  // namespace orvex_app_host::screen
