#include "desktop/app-host/tabs.h"

#include <optional>
#include <utility>

#include "desktop/apps/open.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/quote.h"

namespace orvex_app_host::tabs {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
namespace code = orvex_wm_types::error::code;

env::Result<Value> opened_in(env::AppHostEnv& env, std::string_view package_id, OpenArgs args) {
  const std::string& host = *args.host_id;
  if (auto owned = own(env, package_id, host); !owned) return std::unexpected(std::move(owned.error()));
  auto opened = env.tabs_open_in(host, std::move(args.params), args.activate.value_or(true), "script");
  if (!opened) return std::unexpected(std::move(opened.error()));
  return Value(Object{{"windowId", Value(std::move(opened->tab_id))}, {"hostId", Value(std::move(opened->host_id))}});
}

// A new window of the package is its own host.
orvex_engine::Task<env::Result<Value>> opened_alone(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                    std::optional<Value> params) {
  std::optional<std::string> no_agent;
  std::optional<std::string> no_role;
  orvex_apps::Answer opened = co_await orvex_apps::open::open_as(std::move(no_agent), std::move(no_role),
                                                                 std::move(params), *env, std::move(package_id),
                                                                 "script");
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  const std::string* window = opened->string_at("windowId");
  const std::string id = window != nullptr ? *window : std::string();
  co_return Value(Object{{"windowId", Value(id)}, {"hostId", Value(id)}});
}

}  // namespace

std::expected<void, ApiError> own(env::AppHostEnv& env, std::string_view package_id, std::string_view window_id) {
  const std::optional<orvex_desktop_model::WindowInfo> window = env.window(window_id);
  if (!window) return std::unexpected(ApiError(code::not_found, "no window " + std::string(window_id)));
  if (!window->app_id || *window->app_id != package_id) {
    return std::unexpected(
        ApiError(code::forbidden, std::string(window_id) + " is not a window of " + std::string(package_id)));
  }
  return {};
}

orvex_engine::Task<env::Result<Value>> call(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                            std::string verb, Value args) {
  if (verb == "open") {
    env::Result<OpenArgs> decoded = orvex_wm_types::error::parse<OpenArgs>(std::move(args));
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    if (decoded->host_id) co_return opened_in(*env, package_id, std::move(*decoded));
    co_return co_await opened_alone(std::move(env), std::move(package_id), std::move(decoded->params));
  }
  if (verb == "set" || verb == "activate" || verb == "close") {
    env::Result<WindowArgs> decoded = orvex_wm_types::error::parse<WindowArgs>(std::move(args));
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    // The tab operations refuse a window that is not the package's themselves, in the same words.
    if (verb == "set") co_return env->tabs_set(decoded->window_id, package_id, decoded->set);
    if (auto owned = own(*env, package_id, decoded->window_id); !owned) {
      co_return std::unexpected(std::move(owned.error()));
    }
    if (verb == "activate") co_return env->tabs_activate(decoded->window_id);
    co_return env->tabs_close(decoded->window_id, decoded->force);
  }
  if (verb == "list") {
    std::optional<std::string> host;
    if (const std::string* given = args.string_at("hostId")) host = *given;
    Value listed = env->tabs_list(package_id, host ? std::optional<std::string_view>(*host) : std::nullopt);
    Value* rows = listed.is_object() ? listed.as_object().find("tabs") : nullptr;
    co_return rows != nullptr ? std::move(*rows) : Value();
  }
  co_return std::unexpected(ApiError(code::invalid_args, "app.tabs has no " + orvex_json::quoted(verb) +
                                                             "; it has open, set, activate, close and list"));
}

const orvex_engine::TaskLocal<std::string>& caller_slot() {
  static const orvex_engine::TaskLocal<std::string> slot;
  return slot;
}

std::string caller() {
  const std::string* who = caller_slot().get();
  return who != nullptr ? *who : std::string("core");
}

}  // namespace orvex_app_host::tabs
