#include "desktop/windows/private_window.h"

#include <memory>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/host/loopback.h"
#include "desktop/native-views/api.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/egress_proxy.h"
#include "desktop/windows/owned.h"
#include "desktop/windows/owned_nav.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::opening::private_window {

namespace {

constexpr std::string_view kIsolationUnavailable = "isolation_unavailable";

ApiError could_not_make(std::string_view why) {
  return ApiError(std::string(kIsolationUnavailable), std::string(kCouldNotMake) + std::string(why));
}

// The address of the registry's egress proxy, started now when it does not run yet.
std::expected<std::string, std::string> egress_url(Host& host) {
  windows::WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return std::unexpected(std::string(api::kNoRegistryText));
  const std::lock_guard lock(registry->egress_lock());
  std::shared_ptr<egress_proxy::EgressProxy>& proxy = registry->egress();
  if (!proxy) {
    orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
    if (engine == nullptr) return std::unexpected(std::string("no runtime serves the proxy"));
    auto started = egress_proxy::EgressProxy::start(*engine, owned_nav::resolver_of(host), registry->clock_handle(),
                                                    [] { return orvex_host::loopback::own_ports(); });
    if (!started) return std::unexpected(std::move(started.error()));
    proxy = std::move(*started);
    ORVEX_LOG_INFO(kLogTarget, "browser: agents' private windows reach the web through {}", proxy->url());
  }
  return proxy->url();
}

// An agent's private window reaches the web only through the egress proxy.
bool pinned(Host& host, orvex_native_views::NativeViews& views, const std::string& key) {
  std::expected<std::string, std::string> proxy = egress_url(host);
  if (!proxy) {
    ORVEX_LOG_WARN(kLogTarget, "browser: no egress proxy for an agent's private window: {}", proxy.error());
    return false;
  }
  return views.proxy_private_store(key, std::move(*proxy));
}

}  // namespace

orvex_json::Value marked(orvex_json::Value answer) {
  if (orvex_json::Object* object = answer.if_object()) object->set("private", orvex_json::Value(true));
  return answer;
}

std::expected<orvex_json::Value, ApiError> open(Host& host, std::optional<std::string> url, OpenOptions options) {
  const std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (host.app() == nullptr || !views || !api::main_window(host)) return std::unexpected(could_not_make(kNoWorkbench));
  const std::string key = orvex_hash::Uuid::new_v4().to_string();
  if (!views->open_private_store(key)) return std::unexpected(could_not_make(kNoStore));
  // The windows an agent owns, and those opened for agents, packages or the port, are pinned.
  const bool agents = options.policed ||
                      (options.owner && orvex_desktop_model::owned_window::owning_agent(*options.owner).has_value());
  if (agents && !pinned(host, *views, key)) {
    views->close_private_store(key);
    return std::unexpected(could_not_make(kNotPinned));
  }
  options.private_store = key;
  std::expected<orvex_json::Value, ApiError> opened =
      open_with(host, orvex_desktop_model::WindowKind::Browser, std::move(url), std::move(options));
  if (!opened) {
    views->close_private_store(key);
    return std::unexpected(std::move(opened.error()));
  }
  return marked(std::move(*opened));
}

std::expected<orvex_json::Value, ApiError> open_beside(Host& host, std::string_view source_id,
                                                       std::optional<std::string> url) {
  OpenOptions options;
  std::optional<std::string> key;
  {
    auto state = api::win_state(host);
    if (state) {
      const std::string top = windows::tabs::top_level_id_in(*state, source_id);
      if (const windows::WindowInfo* record = state->find(top)) options.workspace = record->workspace_id;
      options.quiet = state->focused != top;
      key = windows::private_store::key_of(*state, source_id);
    }
  }
  if (!key) return open_with(host, orvex_desktop_model::WindowKind::Browser, std::move(url), OpenOptions{});
  options.private_store = std::move(key);
  options.owner = owner_of(host, source_id);
  std::expected<orvex_json::Value, ApiError> opened =
      open_with(host, orvex_desktop_model::WindowKind::Browser, std::move(url), std::move(options));
  if (!opened) return std::unexpected(std::move(opened.error()));
  return marked(std::move(*opened));
}

void stop_egress(Host& host) {
  windows::WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return;
  std::shared_ptr<egress_proxy::EgressProxy> proxy;
  {
    const std::lock_guard lock(registry->egress_lock());
    proxy = std::move(registry->egress());
  }
  if (proxy) proxy->stop();
}

}  // namespace orvex_windows::opening::private_window
