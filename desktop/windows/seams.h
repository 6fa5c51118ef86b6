// The window manager's one way out to the rest of the program.
//
// Tabs, PDF documents, workspaces, agents, packages, privacy, the saved session, terminals, the
// inbox, permission cards, tracing and shortcuts all depend on the window manager; it reaches them
// only through `WindowLeaves`, which the wiring implements and registers once, inside a `Leaves`
// holder, as typed state of the host. Until then (and in a host without wiring) every call reaches
// `NO_LEAVES`, whose answers are the defaults below.
//
// Callers release the registry lock before calling, since implementers call back into the window
// manager; the exceptions are `tab_shown`, `tab_sidebar_docked`, `tab_forget`, `workspaces`,
// `inbox_pending`, `pending_cards` and `background`, which are called with the registry locked and
// must never take its lock (debug builds abort if they do).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/ui.h"
#include "desktop/shared/model/ui_state.h"
#include "desktop/shared/model/window.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/shared/permissions/waiting.h"
#include "desktop/windows/page_layout.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}
namespace orvex_windows::windows {
struct WindowState;
}

namespace orvex_windows::seams {

using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;

// The page of a browser window's frame, as the tab subsystem lays it out: its layout (which gives
// the page's mask as the window is drawn; none: the page is placed plainly), the page rectangle
// and the page's shift (dx, dy) in window coordinates, y downwards.
struct PagePlan {
  std::shared_ptr<const windows::tabs::sidebar::PageLayout> layout;
  orvex_desktop_chrome::WindowRect page;
  double dx = 0;
  double dy = 0;
};

// A key press as the key monitor saw it.
struct KeyEvent {
  std::string chord;  // normalised, e.g. "ctrl+shift+t"
  std::string label;  // the view that held the keyboard
  bool posted = false;  // the program posted it
};

// Where a PDF document opens from, as the PDF layer prepares it.
struct PdfOpening {
  std::optional<std::string> url;
  orvex_json::Value details;  // null: nothing more
};

class WindowLeaves {
 public:
  virtual ~WindowLeaves() = default;

  // ---- tabs ----
  virtual orvex_json::Value tab_chrome(Host& host, std::string_view window_id);
  // Locked: rewrites the copy of a top-level record as its shown tab.
  virtual void tab_shown(const windows::WindowState& state, orvex_desktop_model::WindowInfo& record);
  virtual void tab_after_close(Host& host, std::string_view host_id, std::string_view closed_id, bool was_shown);
  virtual std::expected<orvex_json::Value, ApiError> tab_activate(Host& host, std::string_view tab_id);
  virtual void tab_ensure_built(Host& host, std::string_view tab_id);
  virtual std::optional<PagePlan> tab_page_plan(Host& host, std::string_view window_id,
                                                const orvex_desktop_chrome::WindowRect& frame);
  // Locked.
  virtual bool tab_sidebar_docked(const orvex_desktop_model::WindowInfo& record);
  // Locked.
  virtual void tab_forget(std::string_view window_id);
  virtual bool browser_on_new_window(Host& host, std::string_view opener_id, std::string_view url, bool sized);
  virtual void browser_set_page_title(Host& host, std::string_view window_id, std::string_view title);
  virtual bool browser_claims_before_keymap(Host& host, const KeyEvent& key);
  virtual bool browser_on_key(Host& host, const KeyEvent& key);
  // ---- packages, annotations, canvas, PDF ----
  virtual bool package_allows_pin(std::string_view package_id);
  virtual void annotate_url_changed(Host& host, std::string_view window_id, std::string_view url);
  // Locked.
  virtual std::optional<orvex_desktop_model::CanvasBackground> background(Host& host);
  // The PDF layer's opening of a document; its error when it cannot open one (the window is not
  // made, or keeps what it showed).
  virtual std::expected<PdfOpening, ApiError> pdf_prepare_open(std::optional<std::string> source,
                                                               const orvex_json::Value& details);
  virtual orvex_json::Value pdf_describe(std::string_view first, std::string_view url, std::string_view third);
  virtual void pdf_report(std::string_view window_id, const orvex_json::Value& report);
  // ---- workspaces ----
  // Locked.
  virtual std::vector<orvex_desktop_model::Workspace> workspaces(Host& host);
  virtual std::expected<orvex_desktop_model::Workspace, ApiError> active_or_default_workspace(Host& host);
  // ---- coding agents ----
  virtual std::optional<std::string> agent_window(Host& host, std::string_view agent);
  virtual bool agent_name_taken(Host& host, std::string_view agent);
  virtual std::string agent_next_name(Host& host);
  virtual void agent_forget(Host& host, std::string_view agent);
  // ---- packages ----
  virtual std::vector<std::string> installed_app_ids();
  virtual void app_notify_closed(Host& host, std::string_view package_id, std::string_view window_id,
                                 std::optional<std::string> workspace_id);
  virtual void app_forget_instance_state(std::string_view package_id, std::string_view agent);
  // ---- session, privacy, terminal, inbox, cards, calls, tracing, shortcuts ----
  virtual void session_mark_dirty();
  virtual orvex_desktop_model::UiState privacy_for_display(Host& host, orvex_desktop_model::UiState state);
  virtual std::string privacy_initial_json(Host& host);
  // The terminal session (null: none).
  virtual std::expected<orvex_json::Value, ApiError> pty_open(Host& host, std::string_view window_id,
                                                              const orvex_json::Value& start);
  virtual void pty_close(Host& host, std::string_view window_id);
  // Locked.
  virtual std::uint32_t inbox_pending(Host& host);
  // Locked.
  virtual std::vector<orvex_desktop_permissions::waiting::Waiting> pending_cards(Host& host);
  virtual bool call_live(Host& host);
  virtual void trace(Host& host, std::string_view kind, std::string_view event, const orvex_json::Value& details);
  virtual bool dispatch_shortcut(std::shared_ptr<Host> host, std::string shortcut, std::string_view source);
};

// What the wiring keeps in the host's typed state.
struct Leaves {
  std::shared_ptr<WindowLeaves> implementer;
};

// The implementer that keeps every default.
extern WindowLeaves& NO_LEAVES;

// The registered implementer, or `NO_LEAVES`. Ask afresh for each use.
WindowLeaves& leaves(Host& host);
// The registered implementer kept alive across a call (`NO_LEAVES` is never freed).
std::shared_ptr<WindowLeaves> leaves_arc(Host& host);

// Runs a shortcut ("global" or "keymonitor" as the source) through the registered implementer;
// without one the shortcut is dropped: false.
bool dispatch_shortcut(std::shared_ptr<Host> host, std::string shortcut, std::string_view source);

namespace workspaces {
// The settings' active workspace id, copied under the settings lock.
std::optional<std::string> active_id(Host& host);
// The settings' workspaces, in their order: what `WindowLeaves::workspaces` answers until the
// workspaces subsystem enriches them.
std::vector<orvex_desktop_model::Workspace> listed(Host& host);
// The settings' active workspace, else their first; "not_found" "no workspace" when there is none.
std::expected<orvex_desktop_model::Workspace, ApiError> active_or_default(Host& host);
}  // namespace workspaces

}  // namespace orvex_windows::seams
