// Message indicators: when a message passes between two parties of the workbench (the system
// assistant, a coding agent in its window, any window by its id), the UI draws a short effect from
// the sender to the recipient ("inbox.indicator" on the event bus). A recipient in another
// workspace gets a departure toward that workspace's sidebar row and an arrival drawn when the
// person switches there.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/chrome/rect.h"
#include "desktop/shared/model/ui.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::indicators {

inline constexpr std::string_view kLogTarget = "orvex_windows::indicators";
// The party that names the system assistant.
inline constexpr std::string_view kSystem = "system";
// How long the person must stay in a workspace before its stored arrivals are drawn.
inline constexpr std::chrono::milliseconds kArrivalDelay{450};
// Arrivals kept per workspace; a longer list loses its oldest.
inline constexpr std::size_t kMaxPendingArrivals = 12;

// Where a party of a message is, as far as drawing goes.
enum class Presence : unsigned char {
  System,     // the system assistant
  Here,       // its window is displayed and shows in the active workspace
  Elsewhere,  // its window is displayed but belongs to another workspace (or to one while none is active)
  Absent,     // no window, or the window is not displayed
};

// Whether and how a routed message is drawn.
struct Decision {
  enum class Kind : unsigned char {
    Draw,      // the recipient is the system assistant or here
    Away,      // the recipient is in another workspace
    Skip,      // the recipient is absent and the message names a workspace
    NotDrawn,  // the recipient is absent and the message names no workspace
  };
  Kind kind = Kind::Skip;
  bool recipient_is_system = false;  // for Draw
  bool sender_present = false;       // the sender is the system assistant or here
  std::string reason;                // for NotDrawn
};

// Draws the indicator of one message the inbox posted.
void routed(orvex_host::host::Host& host, std::string_view message_id, std::string_view from, std::string_view to,
            std::string_view workspace);
// The person switched to `workspace_id`: its stored arrivals are drawn 450 ms later, if the switch lasted.
void arrived(std::shared_ptr<orvex_host::host::Host> host, std::string workspace_id);
// `inbox.simulate`: {"ok": true} (and "away": true), or "not_found" for a party with nothing on screen.
std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> simulate(orvex_host::host::Host& host,
                                                                           std::string_view from,
                                                                           std::string_view to);
// `ui.sidebarRows` (the caller is checked by the dispatcher): {"rows": the number of ids stored}.
orvex_json::Value set_sidebar_rows(const orvex_json::Value& args);
orvex_json::Value indicator_settings(orvex_host::host::Host& host);
void set_indicator_settings(orvex_host::host::Host& host, std::optional<bool> enabled, std::optional<std::string> color,
                            std::optional<std::string> simulated_color);

// ---- the steps ----
// The window of a party: the coding agent's window of that name, else the name itself when it is a
// displayed window's id.
std::optional<std::string> window_of(orvex_host::host::Host& host, std::string_view name);
Presence presence(orvex_host::host::Host& host, std::string_view name, const std::optional<std::string>& active);
// "system": the pill's anchor without a window id; otherwise the party's window and its displayed
// rectangle. None when either is missing.
std::optional<orvex_desktop_model::EffectEndpoint> endpoint(orvex_host::host::Host& host, std::string_view name);
Decision decide(orvex_host::host::Host& host, std::string_view from, std::string_view to, std::string_view workspace);
// The displayed rectangles of the windows stacked above the window (a tab: its host) that show in
// the active workspace, in registry order.
std::vector<orvex_desktop_chrome::WindowRect> occluders(orvex_host::host::Host& host, std::string_view window_id);

// How many arrival tasks exist now (made and not yet ended or freed).
std::size_t arrivals_running();
// The sidebar rows and every stored arrival forgotten (tests only).
void reset_for_tests();

}  // namespace orvex_windows::indicators
