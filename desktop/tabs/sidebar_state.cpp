#include "desktop/tabs/sidebar_state.h"

#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "libs/platform/log/log.h"

namespace orvex_tabs::windows::tabs::sidebar {

std::optional<HoverZone> Sidebars::hovered_zone(std::string_view id) const {
  if (hovered && hovered->first == id) return hovered->second;
  return std::nullopt;
}

void Sidebars::forget(std::string_view id) {
  if (auto found = closed.find(id); found != closed.end()) closed.erase(found);
  if (auto found = slides.find(id); found != slides.end()) slides.erase(found);
  if (auto found = peeking_ids.find(id); found != peeking_ids.end()) peeking_ids.erase(found);
  if (hovered && hovered->first == id) hovered.reset();
}

ApiError NoTabsState::to_error() const {
  return ApiError(orvex_wm_types::error::code::internal, kNoTabsStateText);
}

std::expected<SidebarsGuard, NoTabsState> sidebars(Host& host) {
  TabsState* state = orvex_host::host::state<TabsState>(host);
  if (state == nullptr) {
    ORVEX_LOG_ERROR(kLogTarget, "{}", kNoTabsStateText);
    return std::unexpected(NoTabsState{});
  }
  return SidebarsGuard(*state);
}

std::expected<Both, ApiError> lock(Host& host) {
  orvex_windows::windows::StateLock registry = orvex_windows::api::win_state(host);
  if (!registry) return std::unexpected(orvex_windows::api::no_registry());
  std::expected<SidebarsGuard, NoTabsState> guard = sidebars(host);
  if (!guard) return std::unexpected(guard.error().to_error());
  return Both{std::move(registry), std::move(*guard)};
}

bool docked(const Sidebars& sidebars, const WindowInfo& record) {
  return !sidebars.closed.contains(record.id) && record.rect.width >= kDockWidth;
}

void restore_closed(Host& host, std::string_view id) {
  if (auto guard = sidebars(host); guard) (*guard)->closed.emplace(id);
}

}  // namespace orvex_tabs::windows::tabs::sidebar
