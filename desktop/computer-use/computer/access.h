// The applications of the computer commands: groups of the workbench's own windows. "orvex" is
// every window but the workbench's own panels, "orvex.<kind>" the windows of a kind
// ("orvex.browser", "orvex.terminal", "orvex.pdf", "orvex.viewer", "orvex.editor") and
// "orvex.app.<package id>" the windows of an installed package. The panels (settings, apps,
// inspector, onboarding) are never part of an application, never granted and never targeted.
//
// Here are the catalogue an agent picks from (`computer.listApps`), the resolution of a free-form
// name to one identifier, the windows of an application, and the commands through which a caller
// declares flags (`computer.resolveAccess`), is granted applications and flags
// (`computer.requestAccess`), reads its grants (`computer.listGrantedApplications`) and gives up
// its background locks (`computer.appRelease`); `ensure_full` is the check a full-screen tool
// passes first. Grants only record the application in the caller's session: background control of
// the workbench's own windows asks no one.
//
// Nothing here is cached: the catalogue reflects the open windows and installed packages of each
// call. The registry's lock is held only while its window list is copied or scanned.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/computer/session.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::computer::access {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
using session::Flags;

// The most names one `computer.resolveAccess` and one `computer.requestAccess` take.
inline constexpr std::size_t kMaxResolve = 10;
inline constexpr std::size_t kMaxRequest = 32;
// The page size of `computer.listApps` when none is given, and the largest.
inline constexpr std::uint64_t kDefaultLimit = 25;
inline constexpr std::uint64_t kMaxLimit = 200;

// One catalogue entry.
struct AppEntry {
  std::string bundle_id;
  std::string display_name;
  std::uint64_t windows = 0;  // its controllable windows

  // {"bundleId", "displayName", "tier", "isSentinel", "running", "windows", "pid"}.
  orvex_json::Value to_json() const;

  friend bool operator==(const AppEntry&, const AppEntry&) = default;
};

// The kind's word ("browser", "settings", ...).
std::string_view kind_name(WindowKind kind);
// The panel the name designates ("settings" or "orvex.settings", any case and blanks around), or none.
std::optional<WindowKind> protected_kind(std::string_view name);
// "orvex.app.<package id>" for a package window, else "orvex.<kind>".
std::string app_of(const WindowInfo& window);

// "orvex", the five kinds, then every installed package with a user interface, in the order the
// leaves list them. Empty without a window registry.
std::vector<AppEntry> catalog(Host& host);
// The first entry the name matches: "workbench" and "orvex desktop" are "orvex"; else the bundle
// id, a bare package id, the id without "orvex." or the display name (case and blanks ignored).
std::optional<AppEntry> resolve_name(std::span<const AppEntry> catalogue, std::string_view name);
// The one identifier of a controllable application the name stands for; none for panels and names
// of nothing.
std::optional<std::string> canonical(Host& host, std::string_view name);
// Whether the session holds the application (every one once it holds "orvex").
bool granted(std::string_view session, std::string_view app);
// Copies of the application's windows ("orvex": every controllable one), never a panel.
std::vector<WindowInfo> windows_of(Host& host, std::string_view app);

// The three flags requested by the arguments, at the top level or else under "flags".
Flags flags_from(const orvex_json::Value& args);
// {"clipboardRead", "clipboardWrite", "systemKeyCombos"}.
orvex_json::Value flags_json(const Flags& flags);

// `computer.listApps`: {"apps", "nextCursor" while more follow}.
std::expected<orvex_json::Value, ApiError> list_apps(Host& host, const orvex_json::Value& args);
// `computer.resolveAccess`: declares the requested flags; grants nothing.
std::expected<orvex_json::Value, ApiError> resolve_access(Host& host, std::string_view session,
                                                          const orvex_json::Value& args);
// `computer.requestAccess`: grants every named application and the requested (declared) flags,
// or nothing when one of them is refused.
std::expected<orvex_json::Value, ApiError> request_access(Host& host, std::string_view session,
                                                          const orvex_json::Value& args);
// `computer.listGrantedApplications`.
orvex_json::Value list_granted(std::string_view session);
// `computer.appRelease`: {"released": how many of the windows held a background lock}.
std::expected<orvex_json::Value, ApiError> app_release(Host& host, std::string_view session,
                                                       const orvex_json::Value& args);
// Whether a full-screen tool may run: no background lock held, full control approved and some
// application granted.
std::expected<void, ApiError> ensure_full(std::string_view session);

}  // namespace orvex_computer_use::computer::access
