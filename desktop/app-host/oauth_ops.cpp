#include "desktop/app-host/oauth_ops.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/app-host/oauth.h"
#include "desktop/app-host/oauth_signin.h"
#include "desktop/app-host/offload.h"
#include "desktop/apps/lookup.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::oauth_ops {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_v8::OpError;
using orvex_v8::OpResult;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::OAuthProvider;

// The sign-in, answered as {"connected": true, "scope"}: the record itself stays in the host.
orvex_engine::Task<env::Result<Value>> signed_in(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                 std::string name, OAuthProvider provider,
                                                 std::vector<std::string> scopes) {
  env::Result<oauth::Tokens> tokens =
      co_await oauth::connect(std::move(env), std::move(package_id), std::move(name), std::move(provider),
                              std::move(scopes));
  if (!tokens) co_return std::unexpected(std::move(tokens.error()));
  co_return Value(Object{{"connected", Value(true)}, {"scope", tokens->scope ? Value(*tokens->scope) : Value()}});
}

std::optional<OAuthProvider> declared(const AppCtx& ctx, std::string_view name) {
  const OAuthProvider* provider = ctx.manifest.oauth_provider(name);
  if (provider == nullptr) return std::nullopt;
  return *provider;
}

}  // namespace

std::string op_app_oauth_status(const AppCtx& ctx, std::string_view name) {
  return orvex_json::to_string(oauth::status(*ctx.env, ctx.manifest.id, name, ctx.manifest.oauth_provider(name)));
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_oauth_connect", [](app_ext::Call& call) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
    const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
    std::string name = call.args.take_text(0);
    std::optional<OAuthProvider> provider = declared(*ctx, name);
    if (!provider) {
      return app_ext::rejected(
          OpError::error("oauth: no approved provider named " + orvex_json::quoted(name) + " in the manifest"));
    }
    auto scopes = orvex_json::from_text<std::vector<std::string>>(call.args.text(1));
    if (!scopes) return app_ext::rejected(OpError::error("oauth connect: scopes: " + scopes.error().to_string()));
    auto ended = offload::off_isolate(
        call.state, signed_in(ctx->env, ctx->manifest.id, std::move(name), std::move(*provider), std::move(*scopes)));
    return app_ext::answer_ended("app.oauth.connect", std::move(ended));
  });
  bodies.sync("op_app_oauth_status", [](app_ext::Call& call) -> OpResult {
    return orvex_v8::Value(op_app_oauth_status(*call.state.get<AppCtx>(), call.args.text(0)));
  });
  bodies.async("op_app_oauth_disconnect",
               [](app_ext::Call& call) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
                 const std::shared_ptr<AppCtx> ctx = call.state.get<AppCtx>();
                 std::string name = call.args.take_text(0);
                 std::optional<OAuthProvider> provider = declared(*ctx, name);
                 auto ended = offload::off_isolate(
                     call.state, oauth::disconnect(ctx->env, ctx->manifest.id, std::move(name), std::move(provider)));
                 return app_ext::answer_ended("app.oauth.disconnect", std::move(ended));
               });
}

}  // namespace orvex_app_host::oauth_ops

namespace orvex_app_host::oauth {
namespace {

struct DisconnectArgs {
  std::string app_id;
  std::string provider;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<DisconnectArgs>("DisconnectArgs", field("appId", &DisconnectArgs::app_id),
                                              field("provider", &DisconnectArgs::provider));
  }
};

}  // namespace

orvex_engine::Task<env::Result<orvex_json::Value>> disconnect_command(std::shared_ptr<env::AppHostEnv> env,
                                                                      orvex_wm_types::caller::Caller caller,
                                                                      orvex_json::Value args) {
  namespace code = orvex_wm_types::error::code;
  if (!caller.holds<orvex_wm_types::caller::Caller::Console>()) {
    co_return std::unexpected(ApiError(code::forbidden, "disconnecting an account is the person's, from Settings"));
  }
  auto decoded = orvex_json::from_value<DisconnectArgs>(std::move(args));
  if (!decoded) {
    co_return std::unexpected(ApiError(code::invalid_args, "oauth.disconnect: " + decoded.error().message));
  }
  std::optional<OAuthProvider> provider;
  for (const orvex_wm_types::manifest::AppManifest& manifest : orvex_apps::installed()) {
    if (manifest.id != decoded->app_id) continue;
    if (const OAuthProvider* found = manifest.oauth_provider(decoded->provider)) provider = *found;
    break;
  }
  co_return co_await disconnect(std::move(env), std::move(decoded->app_id), std::move(decoded->provider),
                                std::move(provider));
}

}  // namespace orvex_app_host::oauth
