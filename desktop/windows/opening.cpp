#include "desktop/windows/opening.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "desktop/windows/building.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/private_window.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/windows.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::opening {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;

struct Size {
  double width = 0;
  double height = 0;
};

std::expected<Size, ApiError> default_size(WindowKind kind) {
  switch (kind) {
    case WindowKind::Browser:
      return Size{760, 520};
    case WindowKind::Terminal:
      return Size{620, 400};
    case WindowKind::Viewer:
    case WindowKind::Inspector:
    case WindowKind::Apps:
      return Size{560, 440};
    case WindowKind::Pdf:
      return Size{640, 780};
    case WindowKind::Settings:
      return Size{720, 560};
    case WindowKind::Onboarding:
      return Size{640, 620};
    case WindowKind::Editor:
      return std::unexpected(ApiError(code::unsupported, kEditorNotBuilt));
    case WindowKind::App:
      return std::unexpected(ApiError(code::invalid_args, kUseAppOpen));
  }
  return std::unexpected(ApiError(code::invalid_args, "unknown window kind"));
}

// The title a PDF layer gives in its opening details: a "title" text.
std::optional<std::string> title_of(const orvex_json::Value& details) {
  const orvex_json::Object* object = details.if_object();
  if (object == nullptr) return std::nullopt;
  const orvex_json::Value* title = object->find("title");
  if (title == nullptr || !title->is_string()) return std::nullopt;
  return title->as_string();
}

// A terminal whose session could not be opened goes again, as if it had never opened: its record
// and every side entry are released, the window focused before it is focused again, and the
// keyboard goes back to it.
void withdraw(Host& host, const WindowInfo& record, const std::optional<std::string>& focused_before) {
  windows::release_window(host, record);
  {
    auto state = api::win_state(host);
    if (state && !state->focused && focused_before && state->find(*focused_before) != nullptr) {
      state->focused = focused_before;
    }
  }
  windows::focus_fallback(host);
}

}  // namespace

WindowRect cascade_rect(std::uint64_t n, double width, double height, std::pair<double, double> canvas) {
  const double place = static_cast<double>((n - 1) % kCascadePlaces);
  const double offset = (place - 2.5) * kCascadeStep;
  const double x = (std::max(canvas.first, 1.0) - width) * 0.5 + offset;
  const double y = std::max((std::max(canvas.second, 1.0) - height) * 0.5 + offset, 0.0);
  return WindowRect{x, y, width, height};
}

namespace owned_browser {

std::int32_t z_below_front(windows::WindowState& state, const std::optional<std::string>& workspace) {
  std::optional<std::string_view> shown_in;
  if (workspace) shown_in = *workspace;
  WindowInfo* front = nullptr;
  std::int32_t highest = state.top_z;
  for (WindowInfo& w : state.windows) {
    highest = std::max(highest, w.z);
    if (w.host_id || !w.shown_in(shown_in)) continue;
    if (front == nullptr || w.z >= front->z) front = &w;
  }
  const std::int32_t top = highest + 1;
  state.top_z = top;
  if (front == nullptr) return top;
  const std::int32_t below = front->z;
  front->z = top;
  return below;
}

}  // namespace owned_browser

std::expected<orvex_json::Value, ApiError> open_with(Host& host, WindowKind kind, std::optional<std::string> url,
                                                     OpenOptions options) {
  if (kind != WindowKind::Browser && options.private_store) {
    return std::unexpected(ApiError(code::invalid_args, kOnlyBrowserPrivate));
  }
  const std::expected<Size, ApiError> size = default_size(kind);
  if (!size) return std::unexpected(size.error());

  std::optional<std::string> workspace = std::move(options.workspace);
  if (!workspace) {
    if (auto active = seams::leaves_arc(host)->active_or_default_workspace(host)) workspace = std::move(active->id);
  }
  // A window of a workspace that is not shown takes no focus and is built once it is needed.
  bool elsewhere = false;
  if (workspace) {
    const std::optional<std::string> active = seams::workspaces::active_id(host);
    elsewhere = active && *active != *workspace;
  }
  const bool quiet = options.quiet;
  const bool unfocused = quiet || elsewhere;
  const std::pair<double, double> canvas = windows::window_inner_size(host);

  // PDF documents and terminal sessions start from the workspace root.
  std::string root;
  if (kind == WindowKind::Pdf || kind == WindowKind::Terminal) root = api::workspace_root(host);
  std::optional<std::string> title;
  if (kind == WindowKind::Pdf) {
    auto prepared = seams::leaves_arc(host)->pdf_prepare_open(std::move(url), orvex_json::Value(root));
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    url = std::move(prepared->url);
    title = title_of(prepared->details);
  }

  WindowInfo record;
  std::optional<std::string> focused_before;
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    state->window_counter += 1;
    const std::uint64_t n = state->window_counter;
    record.id = "p" + std::to_string(n);
    record.z = quiet ? owned_browser::z_below_front(*state, workspace) : ++state->top_z;
    if (kind == WindowKind::Browser) record.browser_id = orvex_hash::Uuid::new_v4().to_string();
    record.rect = cascade_rect(n, size->width, size->height, canvas);
    record.kind = kind;
    record.title = std::move(title);
    record.url = std::move(url);
    record.workspace_id = std::move(workspace);
    record.owner = options.owner;
    record.is_private = options.private_store.has_value();
    state->windows.push_back(record);
    if (options.private_store) state->private_stores.insert_or_assign(record.id, *options.private_store);
    if (options.policed && kind == WindowKind::Browser) state->policed.insert(record.id);
    focused_before = state->focused;
    if (!unfocused) state->focused = record.id;
  }

  if (options.owner) {
    if (auto owned = record_owner(host, *options.owner, record.id); !owned) return std::unexpected(owned.error());
  }
  if (kind == WindowKind::Terminal) {
    const orvex_json::Value start(root);
    auto session = seams::leaves_arc(host)->pty_open(host, record.id, start);
    if (!session) {
      ORVEX_LOG_WARN(kLogTarget, "open: terminal {} withdrawn, its session did not open: {}", record.id,
                     session.error().message);
      withdraw(host, record, focused_before);
      return std::unexpected(std::move(session.error()));
    }
  }

  if (unfocused) {
    windows::deferred::build(host, record);
  } else {
    windows::create_window_webviews(host, record);
  }
  // The session is marked changed, the halo synced and the UI pushed unless a restore holds.
  windows::push_state(host);

  orvex_json::Object answer;
  answer.push_back("windowId", orvex_json::Value(record.id));
  if (kind == WindowKind::Pdf) {
    std::shared_ptr<seams::WindowLeaves> leaves = seams::leaves_arc(host);
    orvex_json::Value described = leaves->pdf_describe(record.id, record.url.value_or(""), root);
    leaves->pdf_report(record.id, described);
    answer.push_back("pdf", std::move(described));
  }
  return orvex_json::Value(std::move(answer));
}

std::expected<orvex_json::Value, ApiError> open_window(Host& host, WindowKind kind, std::optional<std::string> url) {
  return open_with(host, kind, std::move(url), OpenOptions{});
}

bool polices(const orvex_wm_types::caller::Caller& caller) {
  using orvex_wm_types::caller::Caller;
  return caller.holds<Caller::Agent>() || caller.holds<Caller::Task>() || caller.holds<Caller::Package>() ||
         caller.holds<Caller::External>();
}

std::expected<orvex_json::Value, ApiError> open_requested(Host& host, OpenArgs args,
                                                          const orvex_wm_types::caller::Caller& caller) {
  auto kind = orvex_wm_types::error::parse<WindowKind>(orvex_json::Value(std::move(args.kind)));
  if (!kind) return std::unexpected(kind.error());
  if (args.is_private && *kind != WindowKind::Browser) {
    return std::unexpected(ApiError(code::invalid_args, kOnlyBrowserPrivate));
  }
  OpenOptions options;
  options.quiet = args.quiet;
  options.policed = *kind == WindowKind::Browser && polices(caller);
  if (args.is_private) return private_window::open(host, std::move(args.url), std::move(options));
  return open_with(host, *kind, std::move(args.url), std::move(options));
}

orvex_json::Value window_ref_of(const orvex_json::Value& answer) {
  std::string id;
  if (const orvex_json::Object* object = answer.if_object()) {
    if (const orvex_json::Value* window_id = object->find("windowId"); window_id != nullptr && window_id->is_string()) {
      id = window_id->as_string();
    }
  }
  orvex_json::Object ref;
  ref.push_back("id", orvex_json::Value(std::move(id)));
  return orvex_json::Value(std::move(ref));
}

std::expected<orvex_json::Value, ApiError> open_apps_window(Host& host) {
  auto opened = open_with(host, WindowKind::Apps, std::nullopt, OpenOptions{});
  if (!opened) return std::unexpected(opened.error());
  return window_ref_of(*opened);
}

std::expected<orvex_json::Value, ApiError> open_inspector(Host& host, std::optional<std::string> app_id) {
  std::string package;
  if (app_id) {
    package = std::move(*app_id);
  } else {
    std::vector<std::string> installed = seams::leaves_arc(host)->installed_app_ids();
    if (!installed.empty()) package = std::move(installed.front());
  }
  auto opened = open_with(host, WindowKind::Inspector, std::nullopt, OpenOptions{});
  if (!opened) return std::unexpected(opened.error());
  const std::string id = window_ref_of(*opened).as_object().find("id")->as_string();
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    if (WindowInfo* record = state->find(id)) {
      record->title = "Inspector";
      record->app_id = package;
    }
  }
  windows::push_state(host);

  orvex_json::Object answer;
  answer.push_back("id", orvex_json::Value(id));
  answer.push_back("windowId", orvex_json::Value(id));
  answer.push_back("appId", orvex_json::Value(std::move(package)));
  return orvex_json::Value(std::move(answer));
}

std::expected<orvex_json::Value, ApiError> focus_or_open(Host& host, WindowKind kind) {
  if (const std::optional<std::string> open = windows::first_window_of_kind(host, kind)) {
    if (auto focused = windows::focus_window(host, *open); !focused) return std::unexpected(focused.error());
    orvex_json::Object answer;
    answer.push_back("id", orvex_json::Value(*open));
    answer.push_back("focused", orvex_json::Value(true));
    return orvex_json::Value(std::move(answer));
  }
  auto opened = open_window(host, kind, std::nullopt);
  if (!opened) return std::unexpected(opened.error());
  return window_ref_of(*opened);
}

std::expected<void, ApiError> record_owner(Host& host, std::string_view owner, std::string_view window_id) {
  windows::WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return std::unexpected(api::no_registry());
  const std::lock_guard lock(registry->owners_lock());
  windows::IdMap<windows::IdSet>& owners = registry->owners();
  auto at = owners.find(owner);
  if (at == owners.end()) at = owners.emplace(std::string(owner), windows::IdSet{}).first;
  at->second.emplace(window_id);
  return {};
}

}  // namespace orvex_windows::opening
