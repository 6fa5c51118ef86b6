// The state behind the tab sidebars of browser windows: one value for the whole program, kept as
// typed state of the host (`TabsState`, inserted at setup). Whether a window's sidebar is docked,
// which sidebars the person closed, which peek over the page, the slides in progress and the hover
// under the pointer.
//
// Lock order everywhere: the window registry's state first, then the sidebars (`lock` takes both
// in that order); `sidebars` alone only where the registry is not needed or is already held.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/shared/model/window.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs::sidebar {

using orvex_desktop_model::WindowInfo;
using orvex_host::host::Host;
using orvex_windows::windows::IdSet;
using orvex_wm_types::error::ApiError;

// A window at least this wide docks its sidebar.
inline constexpr double kDockWidth = 640;
inline constexpr std::string_view kLogTarget = "orvex_tabs::windows::tabs::sidebar";
inline constexpr std::string_view kNoTabsStateText = "the host keeps no TabsState (main inserts it at setup)";

// Where the pointer is over a browser window: the left margin of a page without a shown sidebar,
// over a shown sidebar, the title band along the top, anywhere else.
enum class HoverZone : std::uint8_t { Edge, Sidebar, Band, Page };
// The zones that belong to the sidebar.
constexpr bool is_sidebar_zone(HoverZone zone) noexcept { return zone == HoverZone::Sidebar || zone == HoverZone::Band; }

// One sidebar slide in progress.
struct Slide {
  double from = 0;
  double to = 0;
  std::uint64_t generation = 0;
  orvex_clock::SteadyTime start{};
};

// The sidebars of all windows, keyed by window id.
struct Sidebars {
  std::optional<std::pair<std::string, HoverZone>> hovered;  // window and zone last under the pointer
  IdSet closed;                       // sidebars the person closed; saved with the session
  std::map<std::string, Slide, std::less<>> slides;
  IdSet peeking_ids;                  // undocked sidebars shown over the page
  std::uint64_t slide_counter = 0;    // last generation handed out
  bool held = false;                  // a command drives the hover; the tracker leaves `hovered` alone

  bool peeking(std::string_view id) const { return peeking_ids.contains(id); }
  // The recorded zone when `hovered` names this window.
  std::optional<HoverZone> hovered_zone(std::string_view id) const;
  // Drops the window from `closed`, `slides` and `peeking`; clears `hovered` when it names it.
  void forget(std::string_view id);
};

// The sidebars behind their mutex: the host's typed state.
struct TabsState {
  std::mutex mu;
  Sidebars sidebars;  // guarded by mu
};

// The host keeps no `TabsState`.
struct NoTabsState {
  std::string text() const { return std::string(kNoTabsStateText); }
  // "internal" with the text.
  ApiError to_error() const;
};

// `Sidebars` locked; released when dropped.
class SidebarsGuard {
 public:
  explicit SidebarsGuard(TabsState& state) : lock_(state.mu), sidebars_(&state.sidebars) {}
  Sidebars* operator->() const noexcept { return sidebars_; }
  Sidebars& operator*() const noexcept { return *sidebars_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Sidebars* sidebars_;
};

// Both locks, taken registry first. Members drop in reverse: sidebars, then the registry.
struct Both {
  orvex_windows::windows::StateLock state;
  SidebarsGuard sidebars;
};

// `TabsState` locked; `NoTabsState` (logged at error level) when the host keeps none.
std::expected<SidebarsGuard, NoTabsState> sidebars(Host& host);
// The registry, then the sidebars; the registry's error, or "internal" for a missing `TabsState`.
std::expected<Both, ApiError> lock(Host& host);
// The window's sidebar is docked: not closed by the person and the window at least 640 wide.
bool docked(const Sidebars& sidebars, const WindowInfo& record);
// Marks the window's sidebar closed (a restored session); nothing without `TabsState`.
void restore_closed(Host& host, std::string_view id);

}  // namespace orvex_tabs::windows::tabs::sidebar
