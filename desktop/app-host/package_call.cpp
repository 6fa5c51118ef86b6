#include "desktop/app-host/package_call.h"

#include <optional>
#include <utility>

#include "desktop/app-host/env.h"
#include "desktop/apps/commands.h"
#include "desktop/apps/lookup.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::package_call {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Value;
using orvex_v8::OpError;
using orvex_wm_types::error::ApiError;
using Called = std::expected<std::string, OpError>;

}  // namespace

orvex_engine::Task<Called> op_app_call(std::shared_ptr<AppCtx> ctx, std::string target, std::string command,
                                       std::string args_json) {
  const std::shared_ptr<env::AppHostEnv> host = ctx->env;
  if (target == ctx->manifest.id) {
    co_return std::unexpected(
        env::coded(ApiError(code::invalid_args, "a package calls its own commands directly, not through app.call")));
  }
  if (!orvex_wm_types::manifest::listed_trimmed(ctx->manifest.permissions.apps, target)) {
    co_return std::unexpected(env::denied("this package may not use " + target + "; its manifest needs " +
                                          orvex_json::quoted(target) + " in permissions.apps, approved"));
  }
  if (!orvex_apps::manifest_for(*host, target)) {
    co_return std::unexpected(env::coded(ApiError("not_installed", target + " is not installed")));
  }
  std::expected<Value, orvex_json::Error> read = orvex_json::read(args_json);
  Value args = read ? std::move(*read) : Value(orvex_json::Object{});

  orvex_apps::Answer answered = co_await orvex_apps::call_command(*host, target, command, std::move(args));
  if (!answered) co_return std::unexpected(env::coded(answered.error()));
  co_return env::answer(target + "." + command, *answered);
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_call", [](app_ext::Call& call) -> std::expected<orvex_engine::Task<orvex_v8::OpResult>, OpError> {
    return [](std::shared_ptr<AppCtx> ctx, std::string target, std::string command,
              std::string args) -> orvex_engine::Task<orvex_v8::OpResult> {
      Called called = co_await op_app_call(std::move(ctx), std::move(target), std::move(command), std::move(args));
      if (!called) co_return std::unexpected(std::move(called.error()));
      co_return orvex_v8::Value(std::move(*called));
    }(call.state.get<AppCtx>(), call.args.take_text(0), call.args.take_text(1), call.args.take_text(2));
  });
}

}  // namespace orvex_app_host::package_call
