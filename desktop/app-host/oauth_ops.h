// The boundary of OAuth connections: the three ops through which package code signs in, asks for
// the state of a connection and disconnects (`app.oauth.connect`, `app.oauth.status`,
// `app.oauth.disconnect`), and the settings page's commands `oauth.accounts` and
// `oauth.disconnect`.
//
// Every op works on the calling package's own connections: the package id and the provider
// declarations come from the instance's context, never from an argument. No op answers a token.
// The two asynchronous ops run off the isolate on the engine, so the package keeps working while
// the person is at the provider's page; the status op and `oauth.accounts` only read the secret
// store.
#pragma once

#include <memory>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/app-host/env.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::oauth_ops {

// The status op's body: the status object's JSON text for the provider `name` of the calling
// package (declared or not).
std::string op_app_oauth_status(const AppCtx& ctx, std::string_view name);

// Gives `op_app_oauth_connect`, `op_app_oauth_status` and `op_app_oauth_disconnect` their bodies.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::oauth_ops

namespace orvex_app_host::oauth {

// `oauth.disconnect` {"appId", "provider"}: the console only ("forbidden" for every other caller,
// before the arguments are read). Disconnects that connection with the installed package's
// declaration of the provider, when there is one; without one nothing is revoked, but the stored
// tokens are forgotten all the same.
orvex_engine::Task<env::Result<orvex_json::Value>> disconnect_command(std::shared_ptr<env::AppHostEnv> env,
                                                                      orvex_wm_types::caller::Caller caller,
                                                                      orvex_json::Value args);

}  // namespace orvex_app_host::oauth
