#include "desktop/app-host/package_open.h"

#include <optional>
#include <utility>

#include "desktop/app-host/env.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/open.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/json/value.h"

namespace orvex_app_host::package_open {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_v8::OpError;
using orvex_wm_types::error::ApiError;
using Opened = std::expected<std::string, OpError>;

OpError failed(std::string_view error_code, std::string message) {
  return env::coded(ApiError(error_code, std::move(message)));
}

}  // namespace

orvex_engine::Task<Opened> op_app_open(std::shared_ptr<AppCtx> ctx, std::string package_id) {
  const std::shared_ptr<env::AppHostEnv> host = ctx->env;
  if (!orvex_wm_types::manifest::listed_trimmed(ctx->manifest.permissions.app_open, package_id)) {
    co_return std::unexpected(
        env::denied("Approve " + package_id + " in this package's permissions.appOpen before opening it."));
  }
  if (!ctx->workspace) co_return std::unexpected(failed(code::not_found, "Open this package in a workspace first."));
  const std::string workspace_id = ctx->workspace->id;

  const std::optional<orvex_apps::AppManifest> found = orvex_apps::manifest_for(*host, package_id);
  if (!found) co_return std::unexpected(failed("not_installed", package_id + " is not installed"));
  if (found->id != package_id) {
    co_return std::unexpected(failed(code::invalid_args, "Use the installed package's exact id."));
  }
  if (!host->workspace(workspace_id)) {
    co_return std::unexpected(failed(code::not_found, "no workspace " + workspace_id));
  }

  auto manifest = orvex_apps::load_installed(package_id);
  if (!manifest) co_return std::unexpected(env::coded(manifest.error()));
  if (!manifest->ui) {
    co_return std::unexpected(failed(code::invalid_args, "app " + package_id + " declares no ui, so it has no window"));
  }
  const std::string key = orvex_apps::running::instance_key(
      package_id, manifest->is_global() ? std::nullopt : std::optional<std::string_view>(workspace_id));

  orvex_apps::Answer started = co_await orvex_apps::start_with(std::move(*manifest), orvex_apps::app_dir(package_id),
                                                                *host, package_id, workspace_id);
  if (!started) co_return std::unexpected(env::coded(started.error()));
  const std::shared_ptr<orvex_apps::running::RunningApp> instance = host->apps().get(key);
  if (!instance) co_return std::unexpected(failed(code::internal, "app " + package_id + " vanished"));

  auto window = host->open_app_window_in(instance->manifest(), std::nullopt, std::nullopt, workspace_id);
  if (!window) co_return std::unexpected(env::coded(window.error()));

  (void)instance->notify("open", orvex_apps::open::open_payload(*host, package_id, *window, "script", std::nullopt));
  (void)co_await host->deliver_pending(package_id);
  co_return env::answer("app.open", Value(Object{{"windowId", Value(*window)},
                                                 {"appId", Value(package_id)},
                                                 {"workspaceId", Value(workspace_id)}}));
}

void add_to(app_ext::Bodies& bodies) {
  bodies.async("op_app_open", [](app_ext::Call& call)
                                  -> std::expected<orvex_engine::Task<orvex_v8::OpResult>, OpError> {
    return [](std::shared_ptr<AppCtx> ctx, std::string package_id) -> orvex_engine::Task<orvex_v8::OpResult> {
      Opened opened = co_await op_app_open(std::move(ctx), std::move(package_id));
      if (!opened) co_return std::unexpected(std::move(opened.error()));
      co_return orvex_v8::Value(std::move(*opened));
    }(call.state.get<AppCtx>(), call.args.take_text(0));
  });
}

}  // namespace orvex_app_host::package_open
