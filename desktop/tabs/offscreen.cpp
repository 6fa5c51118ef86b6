#include "desktop/tabs/offscreen.h"

#include <memory>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/reach.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/strips.h"
#include "desktop/windows/api.h"
#include "desktop/windows/script_eval.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/log/log.h"

namespace orvex_tabs::windows::tabs::offscreen {

namespace {
namespace code = orvex_wm_types::error::code;
namespace registry = orvex_windows::windows;
namespace wapi = orvex_windows::api;
using orvex_desktop_model::WindowKind;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;

std::string_view kind_word(WindowKind kind) {
  switch (kind) {
    case WindowKind::Browser: return "browser";
    case WindowKind::Terminal: return "terminal";
    case WindowKind::Viewer: return "viewer";
    case WindowKind::Editor: return "editor";
    case WindowKind::Pdf: return "pdf";
    case WindowKind::App: return "app";
    case WindowKind::Inspector: return "inspector";
    case WindowKind::Apps: return "apps";
    case WindowKind::Settings: return "settings";
    case WindowKind::Onboarding: return "onboarding";
  }
  return "unknown";
}

std::optional<std::string> active_workspace(Host& host) {
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  if (!settings) return std::nullopt;
  return settings->active_workspace;
}

}  // namespace

std::string_view grant_name(Action action) {
  switch (action) {
    case Action::Capture: return "tab.capture";
    case Action::Input: return "tab.input";
    case Action::Switch: return "tab.switch";
  }
  return "tab.capture";
}

std::string heading(Action action, std::string_view tab_name, std::string_view window_name) {
  const std::string tab(tab_name);
  const std::string window(window_name);
  switch (action) {
    case Action::Capture: return "Take a screenshot of " + tab + " in " + window;
    case Action::Input: return "Click and type in " + tab + " in " + window + ", without showing it";
    case Action::Switch: return "Show " + tab + " in " + window + " and use the real mouse and keyboard there";
  }
  return {};
}

std::string_view excludes(Action action) {
  switch (action) {
    case Action::Capture: return "Clicking or typing in the tab, and any other tab.";
    case Action::Input: return "Screenshots of the tab, real-cursor input, and any other tab.";
    case Action::Switch:
      return "Any other tab. The tab you are looking at now is replaced by this one until the action ends.";
  }
  return {};
}

bool is_on_screen(Host& host, std::string_view id) {
  auto state = wapi::win_state(host);
  if (!state) return false;
  const WindowInfo* record = state->find(id);
  if (record == nullptr) return true;
  if (record->host_id) {
    const WindowInfo* holder = host_of(*state, id);
    if (holder == nullptr) return true;
    return holder->active_tab.has_value() && *holder->active_tab == id;
  }
  return record->tabs.empty() || !record->active_tab || *record->active_tab == id;
}

std::expected<Names, ApiError> names(Host& host, std::string_view tab_id) {
  WindowKind kind = WindowKind::Browser;
  std::optional<std::string> app;
  std::optional<std::string> title;
  {
    auto state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    const WindowInfo* record = state->find(tab_id);
    if (record == nullptr) return std::unexpected(ApiError(code::not_found, "no window " + std::string(tab_id)));
    // The window a tab is shown in is its host's; a top-level window is its own.
    const WindowInfo* holder = record->host_id ? host_of(*state, tab_id) : record;
    if (holder == nullptr) holder = record;
    kind = holder->kind;
    app = holder->app_id;
    // The tab's own title: a tab that is its strip's host window would otherwise be named by the
    // member it shows.
    title = browser::title_of(*state, *record);
  }
  // Manifests are read without the registry lock held.
  Names out;
  out.tab = "'" + (title && !title->empty() ? *title : std::string("Untitled")) + "' (" + std::string(tab_id) + ")";
  if (app) {
    std::optional<orvex_wm_types::manifest::AppManifest> manifest = seams::leaves(host)->manifest_for(host, *app);
    if (!manifest) {
      out.window = *app;
    } else {
      out.window = manifest->name.value_or(manifest->id);
    }
  } else {
    out.window = "a " + std::string(kind_word(kind)) + " window";
  }
  return out;
}

orvex_engine::Task<std::expected<void, ApiError>> ask(Host& host, Caller caller, std::string tab_id, Action action) {
  std::shared_ptr<seams::TabLeaves> leaves = seams::leaves(host);
  if (leaves->stands_for_the_person(host, caller)) co_return std::expected<void, ApiError>{};
  if (is_on_screen(host, tab_id)) co_return std::expected<void, ApiError>{};
  const std::string requester = caller.grant_requester();
  const std::optional<std::string> workspace = active_workspace(host);
  const std::string_view capability = grant_name(action);
  if (leaves->grant_allows(host, capability, tab_id, requester, workspace)) co_return std::expected<void, ApiError>{};

  std::expected<Names, ApiError> named = names(host, tab_id);
  if (!named) co_return std::unexpected(std::move(named).error());
  const std::string top = top_level_id(host, tab_id);
  PermissionRequest request;
  request.requester = requester;
  request.capability = std::string(capability);
  request.subject = tab_id;
  request.reason = named->tab + " is a tab " + top + " is not showing; " + requester + " asked.";
  request.title = heading(action, named->tab, named->window);
  request.excludes = std::string(excludes(action));
  request.suggested_scopes = {PermissionScope::Once, PermissionScope::Session};

  orvex_engine::Task<seams::PersonAnswer> asking = leaves->ask_person(host, std::move(request));
  seams::PersonAnswer answer = co_await std::move(asking);
  if (answer.approved) {
    leaves->grant_record(host, answer.scope.value_or(PermissionScope::Once), capability, tab_id, requester, workspace);
    co_return std::expected<void, ApiError>{};
  }
  leaves->grant_denied(host, capability, tab_id, requester, workspace);
  co_return std::unexpected(ApiError(
      kPermissionDenied,
      named->tab + " is not on screen and acting on it needs the person's permission: " + answer.text));
}

orvex_engine::Task<std::expected<void, ApiError>> ensure_page(Host& host, std::string tab_id) {
  if (host.app() == nullptr) co_return std::unexpected(ApiError(code::internal, "app not ready"));
  std::shared_ptr<const orvex_clock::Clock> clock;
  {
    auto state = wapi::win_state(host);
    if (!state) co_return std::unexpected(wapi::no_registry());
    const WindowInfo* record = state->find(tab_id);
    if (record != nullptr && record->host_id) live::touch(*state, tab_id);
  }
  if (registry::WindowRegistry* r = wapi::win(host)) clock = r->clock_handle();
  if (!clock) co_return std::unexpected(wapi::no_registry());
  live::ensure_built(host, tab_id);

  const std::string label = registry::content_label(tab_id);
  const orvex_clock::SteadyTime first = clock->steady_now();
  for (;;) {
    std::shared_ptr<orvex_native_views::NativeViews> views = wapi::views(host);
    if (views != nullptr && views->has(label)) {
      auto reading = registry::eval_js_value(views, label, "document.readyState");
      orvex_wm_types::error::Result<orvex_json::Value> ready = co_await std::move(reading);
      if (ready && ready->is_string() && ready->as_string() == "complete") co_return std::expected<void, ApiError>{};
    }
    if (clock->steady_now() - first > kPageLimit) {
      co_return std::unexpected(ApiError(code::timeout, tab_id + "'s page did not load within " +
                                                            std::to_string(kPageLimit.count()) + "s"));
    }
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kPagePoll);
  }
}

void restore(Host& host, const std::optional<std::string>& tab_id) {
  if (const reach::testing::RestoreFn fake = reach::testing::installed_restore()) {
    fake(host, tab_id);
    return;
  }
  if (!tab_id) return;
  auto shown = ops::activate(host, *tab_id);
  if (!shown) {
    ORVEX_LOG_WARN(kLogTarget, "tabs: could not restore {} after a switched call: {}", *tab_id, shown.error().message);
  }
}

}  // namespace orvex_tabs::windows::tabs::offscreen
