// The browser tools' one way out to the desktop.
//
// The browser tools are written against the desktop without naming it: opening, touching and
// closing tabs, pointer input into a tab, stored grants, asking the person, package names and the
// command reference all go through `BrowserLeaves`, which the desktop wiring implements. The core
// keeps one `Leaves` (a shared handle on that implementation) as typed state of the host; `leaves`
// finds it for each call and falls back to `NoLeaves`, whose answers refuse ("not_available"),
// deny or do nothing, so the tools load and fail politely on a host without a desktop behind it.
//
// Any thread: the implementation is shared by every caller. Callers hold no lock of their own
// while they call in, so the desktop side may take its locks there.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shared/permissions/permission.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_browser::seams {

using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_host::host::Host;
using orvex_wm_types::error::ApiError;
template <class T>
using Result = std::expected<T, ApiError>;

// The person's answer to a permission card.
struct PermissionAnswer {
  bool granted = false;
  // Nobody answered in time, or the request was cleared.
  bool unanswered = false;
  // The scope the person chose; none when refused or unanswered.
  std::optional<PermissionScope> scope;
  friend bool operator==(const PermissionAnswer&, const PermissionAnswer&) = default;
};

// A new tab and the window that holds it.
struct OpenedTab {
  std::string tab_id;
  std::string host_id;
  friend bool operator==(const OpenedTab&, const OpenedTab&) = default;
};

// A point in a tab's page, CSS pixels from its top left.
struct PagePoint {
  double x = 0;
  double y = 0;
};

// The pointer actions' options. `mode` is the input mode word ("light", "hard", "seat"; none: the
// settings' default) and is the label of the input path.
struct ClickInput {
  std::string button = "left";
  std::int64_t count = 1;
  PagePoint at;
  bool focus_first = false;
  bool require_trusted = false;
  std::optional<std::string> mode;
};
struct DragInput {
  PagePoint from;
  PagePoint to;
  std::string button = "left";
  std::uint32_t steps = 12;
  std::optional<std::string> mode;
};

// Every operation has a default body: the openings, the close, input and the reference fail with
// "not_available" "<what> is not available in this workbench"; the grant queries answer no; the
// records and the touch do nothing; a permission request is dropped and answers not granted and
// unanswered; a package has no display name.
class BrowserLeaves {
 public:
  virtual ~BrowserLeaves() = default;

  // 1. A new browser window with one tab: {"tabId", "hostId", ...}.
  virtual orvex_engine::Task<Result<orvex_json::Value>> tab_open_browser(Host& host);
  // 2. A tab added to the window `host_id` (shown when `activate`), opened by `label`.
  virtual Result<OpenedTab> tab_open_in(Host& host, std::string_view host_id, std::optional<orvex_json::Value> spec,
                                        bool activate, std::string_view label);
  // 3. Closes the tab; without `force` a tab with unsaved changes may be refused.
  virtual Result<orvex_json::Value> tab_close(Host& host, std::string_view tab_id, bool force);
  // 4. The tab becomes the most recently used of the live tabs.
  virtual void tab_touch(Host& host, std::string_view tab_id);
  // 5.–8. One pointer action in the tab's page, resolved when done.
  virtual orvex_engine::Task<Result<orvex_json::Value>> input_click(Host& host, std::string tab_id, ClickInput click);
  virtual orvex_engine::Task<Result<orvex_json::Value>> input_move(Host& host, std::string tab_id, PagePoint to,
                                                                   std::optional<std::string> mode);
  virtual orvex_engine::Task<Result<orvex_json::Value>> input_drag(Host& host, std::string tab_id, DragInput drag);
  virtual orvex_engine::Task<Result<orvex_json::Value>> input_scroll(Host& host, std::string tab_id, PagePoint at,
                                                                     double dx, double dy,
                                                                     std::optional<std::string> mode);
  // 9. A stored grant covers this network host.
  virtual bool grants_allow_host(std::string_view host_name, const std::optional<std::string>& workspace);
  // 10. A stored command grant covers the subject for the requester.
  virtual bool grants_allow_command(std::string_view command, std::string_view subject, std::string_view requester,
                                    const std::optional<std::string>& workspace);
  // 11. The person refused.
  virtual void grants_record_denied(std::string_view command, std::string_view subject, std::string_view requester,
                                    const std::optional<std::string>& workspace);
  // 12. The grant the person gave.
  virtual void grants_record_command_grant(PermissionScope scope, std::string_view command, std::string_view subject,
                                           std::string_view requester, const std::optional<std::string>& workspace);
  // 13. Shows the card and answers what the person said.
  virtual orvex_engine::Task<PermissionAnswer> request_permission(Host& host, PermissionRequest request);
  // 14. The package's display name.
  virtual std::optional<std::string> app_display_name(Host& host, std::string_view package_id);
  // 15. The command reference of a namespace, or of one topic in it.
  virtual Result<orvex_json::Value> reference(Host& host, std::string_view ns, std::optional<std::string> topic);
};

// The implementation made only of the defaults.
class NoLeaves final : public BrowserLeaves {};

// What the core keeps in the host's typed state.
struct Leaves {
  std::shared_ptr<BrowserLeaves> leaves;
};

// "not_available" "<what> is not available in this workbench".
ApiError not_available(std::string_view what);

// The registered implementation, kept alive for the call, or `NoLeaves` (never freed) when the
// host keeps no `Leaves` or it holds none. Cheap enough for every operation.
std::shared_ptr<BrowserLeaves> leaves(Host& host);

}  // namespace orvex_browser::seams

namespace orvex_browser::windows::tabs::ops {
// `tab_open_in` of the registered implementation, unchanged.
seams::Result<seams::OpenedTab> open_in(orvex_host::host::Host& host, std::string_view host_id,
                                        std::optional<orvex_json::Value> spec, bool activate, std::string_view label);
}  // namespace orvex_browser::windows::tabs::ops

namespace orvex_browser::surface::reference {
// `reference` of the registered implementation, unchanged.
seams::Result<orvex_json::Value> lookup_in(orvex_host::host::Host& host, std::string_view ns,
                                           std::optional<std::string> topic);
}  // namespace orvex_browser::surface::reference
