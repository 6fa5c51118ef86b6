#include "desktop/app-host/op_tabs.h"

#include <utility>

#include "desktop/app-host/ctx.h"
#include "libs/platform/json/error.h"
#include "libs/platform/json/read.h"

namespace orvex_app_host::op_app_tabs {

namespace {

using orvex_v8::OpError;
using orvex_v8::OpResult;

orvex_engine::Task<OpResult> answered(orvex_engine::Task<offload::Ended<env::Result<orvex_json::Value>>> call) {
  std::expected<std::string, OpError> answer = answer_of(co_await std::move(call));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return orvex_v8::Value(std::move(*answer));
}

}  // namespace

std::expected<std::string, OpError> answer_of(offload::Ended<env::Result<orvex_json::Value>> ended) {
  if (!ended) return std::unexpected(env::coded(orvex_wm_types::error::ApiError("internal", std::move(ended.error()))));
  if (!*ended) return std::unexpected(env::coded(ended->error()));
  return env::answer("op_app_tabs", **ended);
}

void add_to(app_ext::Bodies& bodies, Call call) {
  bodies.async("op_app_tabs",
               [call = std::move(call)](app_ext::Call& op) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
                 std::expected<orvex_json::Value, orvex_json::Error> args = orvex_json::read(op.args.text(1));
                 if (!args) return app_ext::rejected(OpError::error("args must be JSON: " + args.error().to_string()));
                 const std::shared_ptr<AppCtx> ctx = op.state.get<AppCtx>();
                 auto body = call(ctx->env, ctx->manifest.id, op.args.take_text(0), std::move(*args));
                 return answered(offload::off_isolate(op.state, std::move(body)));
               });
}

}  // namespace orvex_app_host::op_app_tabs
