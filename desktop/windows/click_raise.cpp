#include "desktop/windows/click_raise.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/windows/api.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/drag.h"
#include "desktop/windows/driven.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::windows {

namespace {

using orvex_host::host::Host;

// A content view the pass asks about, and the top-level window it shows.
struct Watched {
  std::string label;
  std::string window;
};

const std::shared_ptr<const orvex_clock::Clock>& system_clock() {
  static const std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>();
  return clock;
}

// The registry without logging its absence: the watch looks every 150 ms, and a program without
// a registry would otherwise log an error at every pass.
std::shared_ptr<WindowRegistry> registry_of(Host& host) {
  auto* slot = orvex_host::host::state<std::shared_ptr<WindowRegistry>>(host);
  return slot != nullptr ? *slot : nullptr;
}

// The id after the content prefix of a label; empty for any other label.
std::string_view window_in_label(std::string_view label) {
  return label.starts_with(kContentPrefix) ? label.substr(kContentPrefix.size()) : std::string_view{};
}

// A page that took the keyboard while it loads, or one an agent acts in, explains the claim: it
// is no click of the person's. A window's content view may show one of its tabs, so both the
// window and the shown tab are asked.
bool explained(Host& host, const Watched& claimed) {
  const std::string_view shown = window_in_label(claimed.label);
  if (deferred::just_built(host, claimed.window)) return true;
  if (!shown.empty() && shown != claimed.window && deferred::just_built(host, shown)) return true;
  return driven::claimed(claimed.window, claimed.label);
}

orvex_engine::Task<void> pass(std::shared_ptr<Host> host, std::shared_ptr<WindowRegistry> registry) {
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(*host);
  if (!views) co_return;
  const std::optional<std::string> active = seams::workspaces::active_id(*host);
  const std::optional<std::string_view> shown_in =
      active ? std::optional<std::string_view>(*active) : std::nullopt;

  std::vector<Watched> watched;
  {
    auto state = registry->lock();
    if (state->launcher_open || state->create_open || state->expose) co_return;
    for (const WindowInfo& record : state->windows) {
      if (record.host_id || !has_content_view(record.kind) || !record.shown_in(shown_in)) continue;
      watched.push_back(Watched{content_label(tabs::content_target(*state, record.id)), record.id});
    }
  }

  std::vector<std::string> labels;
  labels.reserve(watched.size());
  for (const Watched& w : watched) labels.push_back(w.label);
  // Only a view the person pressed into: one the program gave the keyboard may still hold it after
  // the focus moved on to a window whose view takes it a moment later (or is not built yet).
  const std::vector<std::string> current = co_await views->pressed_responder_labels(std::move(labels));

  std::vector<std::string> fresh;
  std::optional<std::string> focused;
  {
    auto state = registry->lock();
    fresh = content_click::newly_claimed(state->claimed_labels, current);
    state->claimed_labels = current;
    focused = state->focused;
  }

  for (const std::string& label : fresh) {
    const auto at = std::ranges::find(watched, label, &Watched::label);
    if (at == watched.end() || at->window == focused) continue;
    if (explained(*host, *at)) {
      reconcile_focus(*host);
      continue;
    }
    ORVEX_LOG_DEBUG(kClickRaiseLogTarget, "window: raising {} — its body (content webview) was clicked", at->window);
    (void)focus_window(*host, at->window);
  }
}

}  // namespace

orvex_engine::Task<void> raise_clicked_content(std::shared_ptr<Host> host) {
  if (!host) co_return;
  for (;;) {
    std::shared_ptr<WindowRegistry> registry = registry_of(*host);
    const std::shared_ptr<const orvex_clock::Clock> clock = registry ? registry->clock_handle() : system_clock();
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kClickPollEvery);
    if (!registry) continue;
    orvex_engine::Task<void> one = pass(host, std::move(registry));
    co_await std::move(one);
  }
}

}  // namespace orvex_windows::windows
