// The tabs' one way out to packages, agents, terminals, the canvas, workspaces, page input, consent
// and the window registry's web view builders.
//
// The tabs never call those directly: they call `TabLeaves`, which the desktop wiring implements
// and registers once, inside a `TabSeams` holder, as typed state of the host. Until then (and in a
// host without wiring) every call reaches the built-in defaults, so the tabs keep working with
// what the defaults can do: no packages, agents or terminals, no page input, no stored grants and
// nobody to ask, but workspaces switched, gadgets recorded and windows listed on the registry.
//
// Operations are called from the main thread, from engine tasks and from plain background threads.
// `former_names` and `terminal_identity` are called with the registry and tab sidebar locks held:
// their implementations must take neither. `build_frame`, `build_content` and `focus_webview_of` do
// native web view work; callers run them off the main thread, after waiting for it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/main_window.h"
#include "desktop/shared/chrome/rect.h"
#include "desktop/shared/model/window.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/windows/stacking.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::seams {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_host::host::Host;
using orvex_native_views::Point;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;
using orvex_windows::windows::ShownWindow;

template <class T>
using Result = std::expected<T, ApiError>;
// What the asynchronous operations give: awaited on the engine runtime.
using Pending = orvex_engine::Task<Result<orvex_json::Value>>;

// A package instance serving one window.
struct AppInstance {
  std::string package_id;
  std::string window_id;
  Host* host = nullptr;  // the host the instance runs in
  friend bool operator==(const AppInstance&, const AppInstance&) = default;
};

// What opening a package window takes.
struct OpenRequest {
  std::string package_id;
  std::optional<std::string> agent;
  std::optional<std::string> role;
  std::optional<orvex_json::Value> restore;  // the hint a restored window opens with
  std::string reason;
};

// A pointer event at a point of a window's frame.
struct PointerInFrame {
  std::string window_id;
  std::string kind;    // "click", "down", "up", "move"
  std::string button;  // "left", "middle", "right"
  double x = 0;
  double y = 0;
  std::uint32_t clicks = 1;
};

// The person's answer to a permission request: approved with a scope, or refused with a text.
struct PersonAnswer {
  std::string text;
  bool approved = false;
  std::optional<PermissionScope> scope;
  friend bool operator==(const PersonAnswer&, const PersonAnswer&) = default;
};

// The text of a refusal when nothing can ask the person.
inline constexpr std::string_view kNoOneToAsk = "no one to ask";

// The tabs' environment. Each operation's default is what a workbench without the owning part
// answers; the defaults that act (switch_workspace, adopt_gadget, windows_front_to_back) do so on
// the settings and the registry.
class TabLeaves {
 public:
  virtual ~TabLeaves() = default;

  // ---- packages ----
  // None.
  virtual std::optional<AppManifest> manifest_for(Host& host, std::string_view package_id);
  // Whether a running instance of the package serves that window. False.
  virtual bool app_instance(Host& host, std::string_view package_id, std::string_view window_id);
  // Queues a notification on the serving instance; never waits, never fails visibly. Nothing.
  virtual void app_notify(Host& host, const AppInstance& instance, std::string_view event, orvex_json::Value params);
  // The payload of an "open" event. {"windowId", "reason", "params": payload or null}.
  virtual orvex_json::Value open_payload(Host& host, std::string_view package_id, std::string_view window_id,
                                         std::string_view reason, std::optional<orvex_json::Value> payload);
  // Opens a package window: an object whose "windowId" names it. "unsupported" for "apps.open".
  virtual Pending open_app(Host& host, OpenRequest request);
  // Starts the package's instance for a workspace. Null.
  virtual Pending start_app(Host& host, std::string package_id, std::optional<std::string> workspace_id);

  // ---- agents and terminals ----
  // The window of the agent with that name. None.
  virtual std::optional<std::string> agent_window(Host& host, std::string_view agent);
  // Cheap and lock-free (see above). Empty.
  virtual std::vector<std::string> former_names(Host& host, std::string_view window_id);
  // Nothing.
  virtual void adopt_former_names(Host& host, std::string_view window_id, std::vector<std::string> names);
  // Cheap and lock-free (see above). None.
  virtual std::optional<std::string> terminal_identity(Host& host, std::string_view window_id);
  // Nothing.
  virtual void adopt_terminal_identity(Host& host, std::string_view window_id, std::string_view identity);

  // ---- canvas and workspaces ----
  // Records the rectangle as the window's normal rectangle in the registry's gadget map (the window
  // is not folded); nothing without a registry.
  virtual void adopt_gadget(Host& host, std::string_view window_id, const WindowRect& normal);
  // Nothing.
  virtual void set_sticky(Host& host, std::string_view window_id);
  // Makes the workspace active: {"active": id}; "not_found" "no workspace <id>" for an id naming no
  // workspace (nothing stored); the settings store's error.
  virtual Result<orvex_json::Value> switch_workspace(Host& host, std::string_view workspace_id);

  // ---- page input ----
  // Whether the input mode in force for these command arguments is real system input. False.
  virtual bool input_is_hard(Host& host, const orvex_json::Value& args);
  // The point in the window's content view under a point of its frame. Unchanged.
  virtual Point frame_to_content(Host& host, std::string_view window_id, double x, double y);
  // A click delivered to the page as page input. "unsupported" for "input.click".
  virtual Pending page_click(Host& host, std::string window_id, double x, double y);
  // A pointer event at a point of the frame. "unsupported" for "input.pointer".
  virtual Pending pointer_in_frame(Host& host, PointerInFrame pointer);
  // The real mouse pointer on screen. None.
  virtual std::optional<Point> cursor(Host& host);

  // ---- consent ----
  // Whether the caller stands for the person, who is never asked about their own actions. The
  // console.
  virtual bool stands_for_the_person(Host& host, const Caller& caller);
  // Whether a stored grant covers the request. False.
  virtual bool grant_allows(Host& host, std::string_view capability, std::string_view subject,
                            std::string_view requester, const std::optional<std::string>& workspace);
  // Nothing.
  virtual void grant_denied(Host& host, std::string_view capability, std::string_view subject,
                            std::string_view requester, const std::optional<std::string>& workspace);
  // Nothing.
  virtual void grant_record(Host& host, PermissionScope scope, std::string_view capability, std::string_view subject,
                            std::string_view requester, const std::optional<std::string>& workspace);
  // Completes even when nobody answers. Refused with "no one to ask".
  virtual orvex_engine::Task<PersonAnswer> ask_person(Host& host, PermissionRequest request);

  // ---- the registry's web view builders ----
  // Whether the frame view was built. False.
  virtual bool build_frame(Host& host, const WindowInfo& record);
  // Nothing.
  virtual void build_content(std::shared_ptr<Host> host, const WindowInfo& record);
  // Nothing.
  virtual void focus_webview_of(Host& host, std::string_view window_id);
  // Nothing.
  virtual void forget_layer(Host& host, std::string_view label);
  // The active workspace's top-level windows by "z", highest first (registry order among equals),
  // with their rectangles; empty without a registry.
  virtual std::vector<ShownWindow> windows_front_to_back(Host& host);
};

// The implementer made only of the defaults; stateless and never freed.
extern TabLeaves& DEFAULT_LEAVES;

// What the wiring keeps in the host's typed state.
struct TabSeams {
  std::shared_ptr<TabLeaves> implementer;
};

// The registered implementer kept alive for one call, or the defaults when the host keeps no
// `TabSeams`, keeps something else under its type, or holds none. Takes no lock of its own.
std::shared_ptr<TabLeaves> leaves(Host& host);

// "unsupported" "<what> is not wired in this workbench", already finished.
Pending unsupported(std::string what);
ApiError unsupported_error(std::string_view what);

namespace apps {
Pending open_as(Host& host, OpenRequest request);
// The instance serving the window, when there is one.
std::optional<AppInstance> instance_for_window(Host& host, std::string_view package_id, std::string_view window_id);
}  // namespace apps

namespace agents {
Result<std::optional<std::string>> resolve(Host& host, std::string_view agent);
namespace former_names {
void adopt(Host& host, std::string_view window_id, std::vector<std::string> names);
}  // namespace former_names
}  // namespace agents

namespace canvas {
void adopt_gadget(Host& host, std::string_view window_id, const WindowRect& normal);
void set_sticky(Host& host, std::string_view window_id);
// Under the registry lock, gives a browser window the browser id it had (a restored browser keeps
// its identity); any other window, an unknown one, or no registry: nothing changes.
void adopt_browser_id(Host& host, std::string_view window_id, std::string_view browser_id);
}  // namespace canvas

namespace workspaces {
// `switch` is a keyword: the switch of the environment.
Result<orvex_json::Value> switch_to(Host& host, std::string_view workspace_id);
// The workspace with that id, read from one settings snapshot.
std::optional<orvex_desktop_model::Workspace> get(Host& host, std::string_view workspace_id);
}  // namespace workspaces

namespace grants {
bool allows_command(Host& host, std::string_view capability, std::string_view subject, std::string_view requester,
                    const std::optional<std::string>& workspace);
void record_denied(Host& host, std::string_view capability, std::string_view subject, std::string_view requester,
                   const std::optional<std::string>& workspace);
void record_command_grant(Host& host, PermissionScope scope, std::string_view capability, std::string_view subject,
                          std::string_view requester, const std::optional<std::string>& workspace);
}  // namespace grants

namespace input {
enum class Mode : std::uint8_t { Light, Hard };
// The input mode in force for these command arguments.
Mode effective_mode(Host& host, const orvex_json::Value& args);
namespace light {
Point frame_to_content(Host& host, std::string_view window_id, double x, double y);
}  // namespace light
}  // namespace input

namespace pty {
void adopt_identity(Host& host, std::string_view window_id, std::string_view identity);
}  // namespace pty

}  // namespace orvex_tabs::seams
