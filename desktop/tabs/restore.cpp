#include "desktop/tabs/restore.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/tabs/browser.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/moves.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/restore_batch.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/visibility.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_tabs::windows::tabs {

namespace {
namespace wapi = ::orvex_windows::api;
}  // namespace

bool activate_tab(Host& host, std::string_view id) {
  auto state = wapi::win_state(host);
  if (!state) return false;
  return activate(*state, id).has_value();
}

void keep_restore(Host& host, std::string_view tab_id, orvex_json::Value value) {
  auto state = wapi::win_state(host);
  if (!state) return;
  state->tab_restores.insert_or_assign(std::string(tab_id), std::move(value));
}

void place_host(Host& host, std::string_view host_id, std::uint64_t index) {
  auto state = wapi::win_state(host);
  if (!state) return;
  const auto at = static_cast<std::size_t>(std::min<std::uint64_t>(index, SIZE_MAX));
  (void)moves::reorder(*state, host_id, host_id, at);
}

std::expected<std::string, ApiError> restore_tab(Host& host, std::string_view host_id, NewTabRecord record,
                                                 std::uint64_t limit, std::optional<orvex_json::Value> restore) {
  auto state = wapi::win_state(host);
  if (!state) return std::unexpected(wapi::no_registry());
  std::expected<std::string, ApiError> attached = attach(*state, host_id, std::move(record), limit);
  if (attached && restore) state->tab_restores.insert_or_assign(*attached, std::move(*restore));
  return attached;
}

}  // namespace orvex_tabs::windows::tabs

namespace orvex_tabs::session {

namespace {

namespace code = orvex_wm_types::error::code;
namespace registry = ::orvex_windows::windows;
namespace strips = ::orvex_tabs::windows::tabs;
namespace wapi = ::orvex_windows::api;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kLogTarget = "orvex_tabs::session::restore";

// The kind as skip texts name it: "Browser", "Pdf", "App".
std::string kind_word(WindowKind kind) { return std::string(orvex_desktop_model::debug_name(kind)); }

Value nothing_restored() {
  Object answer;
  answer.push_back("restored", Value(std::uint64_t{0}));
  return Value(std::move(answer));
}

// The member list position `at` counted among the tabs actually restored: the strip holds no entry
// for a skipped tab, so the host goes after the restored tabs that came before it when saved.
std::uint64_t strip_position(const std::vector<std::string>& members, std::size_t at) {
  return static_cast<std::uint64_t>(
      std::count_if(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(at),
                    [](const std::string& member) { return !member.empty(); }));
}

// The windows to open, further back first, and the package pairs to start for them.
struct Plan {
  std::vector<PersistedWindow> windows;
  std::vector<PackagePair> starts;
};

Plan plan_of(Host& host, std::vector<PersistedWindow> windows) {
  Plan plan;
  for (PersistedWindow& w : windows) {
    if (w.kind != WindowKind::Onboarding) plan.windows.push_back(std::move(w));
  }
  std::stable_sort(plan.windows.begin(), plan.windows.end(),
                   [](const PersistedWindow& a, const PersistedWindow& b) { return a.z < b.z; });
  for (const PersistedWindow& w : plan.windows) {
    if (w.kind != WindowKind::App || !w.app_id || !w.workspace_id) continue;
    if (!seams::workspaces::get(host, *w.workspace_id)) continue;
    plan.starts.emplace_back(*w.app_id, *w.workspace_id);
  }
  std::sort(plan.starts.begin(), plan.starts.end());
  plan.starts.erase(std::unique(plan.starts.begin(), plan.starts.end()), plan.starts.end());
  return plan;
}

// Starts every pair at once, each its own task, then waits for them in list order: the pairs whose
// start answered an error, with its message. A start that ended abnormally counts as started.
orvex_engine::Task<std::map<PackagePair, std::string>> start_all(std::shared_ptr<Host> host,
                                                                 std::vector<PackagePair> starts) {
  std::map<PackagePair, std::string> failures;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  std::vector<orvex_engine::JoinHandle<PackageStarted>> running;
  running.reserve(starts.size());
  for (const PackagePair& pair : starts) {
    orvex_engine::Task<PackageStarted> start = start_packages(host, pair.first, pair.second);
    if (engine != nullptr) {
      running.push_back(orvex_engine::spawn(*engine, std::move(start)));
      continue;
    }
    // No engine to run them side by side: each runs in turn.
    PackageStarted ended = co_await std::move(start);
    if (!ended.second) failures.emplace(std::move(ended.first), std::move(ended.second.error().message));
  }
  for (std::size_t i = 0; i < running.size(); ++i) {
    try {
      PackageStarted ended = co_await std::move(running[i]);
      if (!ended.second) failures.emplace(std::move(ended.first), std::move(ended.second.error().message));
    } catch (const std::exception& e) {
      ORVEX_LOG_WARN(kLogTarget, "session: starting {} for {} ended abnormally: {}", starts[i].first,
                     starts[i].second, e.what());
    } catch (...) {
      ORVEX_LOG_WARN(kLogTarget, "session: starting {} for {} ended abnormally", starts[i].first, starts[i].second);
    }
  }
  co_return failures;
}

// Opens one saved window: the new window's id, none to go on silently, or the skip text.
orvex_engine::Task<std::expected<std::optional<std::string>, std::string>> open_saved(
    std::shared_ptr<Host> host, const PersistedWindow& w, const std::map<PackagePair, std::string>& failures) {
  const std::string kind = kind_word(w.kind);
  Result<Value> opened = Value();
  if (w.kind == WindowKind::App) {
    if (!w.app_id) co_return std::nullopt;
    const auto failed = w.workspace_id ? failures.find(PackagePair(*w.app_id, *w.workspace_id)) : failures.end();
    if (failed != failures.end()) {
      opened = std::unexpected(ApiError(code::app_error, failed->second));
    } else {
      seams::OpenRequest request;
      request.package_id = *w.app_id;
      request.agent = w.agent;
      request.role = w.role;
      request.restore = tabs::capped(w.restore, *w.app_id);
      request.reason = "restore";
      seams::Pending opening = seams::apps::open_as(*host, std::move(request));
      opened = co_await std::move(opening);
    }
  } else {
    opened = orvex_windows::opening::open_window(*host, w.kind, w.url);
  }
  if (!opened) co_return std::unexpected(kind + ": " + opened.error().message);
  const std::string* id = opened->string_at("windowId");
  if (id == nullptr) co_return std::nullopt;
  co_return std::optional<std::string>(*id);
}

// The body both callers share.
orvex_engine::Task<Value> restore_list(std::shared_ptr<Host> host, std::vector<PersistedWindow> given,
                                       StageMark mark) {
  if (given.empty()) co_return nothing_restored();
  Plan plan = plan_of(*host, std::move(given));
  if (plan.windows.empty()) co_return nothing_restored();

  orvex_engine::Task<std::map<PackagePair, std::string>> starting = start_all(host, std::move(plan.starts));
  const std::map<PackagePair, std::string> failures = co_await std::move(starting);
  mark("restorePackagesStarted");

  registry::restore_batch::Hold hold = registry::restore_batch::hold(*host);
  const std::optional<std::string> starting_workspace = orvex_windows::seams::workspaces::active_id(*host);
  std::optional<std::string> current = starting_workspace;
  std::uint64_t restored = 0;
  Array skipped;

  for (const PersistedWindow& w : plan.windows) {
    const std::string kind = kind_word(w.kind);
    if (w.workspace_id) {
      if (!seams::workspaces::get(*host, *w.workspace_id)) {
        skipped.emplace_back(Value(kind + " in missing workspace " + *w.workspace_id));
        continue;
      }
      if (!current || *current != *w.workspace_id) {
        if (!seams::workspaces::switch_to(*host, *w.workspace_id)) {
          skipped.emplace_back(Value(kind + ": cannot enter " + *w.workspace_id));
          continue;
        }
        current = w.workspace_id;
      }
    }

    orvex_engine::Task<std::expected<std::optional<std::string>, std::string>> opening =
        open_saved(host, w, failures);
    std::expected<std::optional<std::string>, std::string> opened = co_await std::move(opening);
    if (!opened) {
      skipped.emplace_back(Value(std::move(opened.error())));
      continue;
    }
    if (!*opened) continue;
    const std::string id = std::move(**opened);

    (void)registry::set_rect_window_with(*host, id, false, w.rect.x, w.rect.y, w.rect.width, w.rect.height);
    if (w.gadget_normal) seams::canvas::adopt_gadget(*host, id, *w.gadget_normal);
    if (!w.former_names.empty() && w.agent) {
      // Only the window the agent's name resolves to takes them over.
      if (auto resolved = seams::agents::resolve(*host, *w.agent); resolved && *resolved && **resolved == id) {
        seams::agents::former_names::adopt(*host, id, w.former_names);
      }
    }
    if (w.browser_id) seams::canvas::adopt_browser_id(*host, id, *w.browser_id);
    if (w.terminal_id) seams::pty::adopt_identity(*host, id, *w.terminal_id);
    if (w.sticky) seams::canvas::set_sticky(*host, id);
    if (w.tabs_closed) strips::sidebar::restore_closed(*host, id);
    for (std::string& text : tabs::restore(*host, id, w)) skipped.emplace_back(Value(std::move(text)));
    restored += 1;
  }

  if (starting_workspace) (void)seams::workspaces::switch_to(*host, *starting_workspace);

  std::vector<WindowInfo> released = hold.release();
  mark("restoreWindowsOpened");
  registry::insets_changed(*host);
  std::vector<WindowInfo> shown = registry::deferred::set_aside(*host, released);
  // The frame builds block until made or until the limit: on the blocking pool, never a worker.
  auto build_shown = [held = host, records = std::move(shown)] {
    return registry::restore_batch::build_frames(*held, records);
  };
  auto building = orvex_engine::blocking(std::move(build_shown));
  std::vector<WindowInfo> framed = co_await std::move(building);

  registry::restack(*host);
  registry::focus_frontmost_visible(*host);
  registry::apply_workspace_visibility(*host);
  registry::push_state(*host);
  mark("sessionRestored");
  registry::restore_batch::build_contents(*host, std::move(framed));

  Object answer;
  answer.push_back("restored", Value(restored));
  answer.push_back("skipped", Value(std::move(skipped)));
  co_return Value(std::move(answer));
}

}  // namespace

namespace tabs {

std::vector<std::string> restore(Host& host, std::string_view host_id, const PersistedWindow& saved) {
  std::vector<std::string> skipped;
  const std::string host_text(host_id);
  if (std::optional<Value> hint = capped(saved.restore, host_id)) strips::keep_restore(host, host_id, std::move(*hint));
  if (saved.tabs.empty()) return skipped;

  std::optional<WindowInfo> record;
  {
    auto state = wapi::win_state(host);
    if (!state) return skipped;
    if (const WindowInfo* found = state->find(host_id)) record = *found;
  }
  if (!record) return skipped;
  // Read with no lock held: a package window's tab rules come from its manifest.
  const std::optional<strips::TabsSpec> spec = strips::spec_of(host, *record);
  if (!spec) {
    skipped.push_back(std::to_string(saved.tabs.size()) + " tab(s) of " + host_text + ": its " +
                      kind_word(record->kind) + " window cannot hold tabs");
    return skipped;
  }
  const std::uint64_t limit = strips::ops::limit_of(spec->max);
  const bool browser_host = record->kind == WindowKind::Browser;

  std::vector<std::string> members;  // an empty entry for each tab left out, so positions hold
  for (const PersistedTab& t : saved.tabs) {
    const bool other_package = record->kind == WindowKind::App && (!t.app_id || t.app_id != record->app_id);
    if (t.kind != record->kind || other_package) {
      skipped.push_back("a " + kind_word(t.kind) + " tab in " + host_text + ": one window holds one kind");
      members.emplace_back();
      continue;
    }
    strips::NewTabRecord tab;
    if (!browser_host) tab.title = t.title;
    tab.url = t.url;
    tab.browser_id = t.browser_id;
    std::expected<std::string, ApiError> attached =
        strips::restore_tab(host, host_id, std::move(tab), limit, capped(t.restore, host_id));
    if (!attached) {
      skipped.push_back("a tab of " + host_text + ": " + attached.error().message);
      members.emplace_back();
      continue;
    }
    if (browser_host) ::orvex_tabs::windows::tabs::browser::restore_title(host, *attached, t.title);
    strips::ops::announce(host, *attached, "restore", std::nullopt);
    members.push_back(std::move(*attached));
  }

  const std::size_t at = static_cast<std::size_t>(std::min<std::uint64_t>(saved.host_at, members.size()));
  const std::uint64_t in_strip = strip_position(members, at);
  members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), host_text);
  if (in_strip > 0) strips::place_host(host, host_id, in_strip);

  if (saved.active < members.size() && !members[saved.active].empty()) {
    const std::string& active = members[saved.active];
    (void)strips::activate_tab(host, active);
    strips::live::ensure_built(host, active);
  }
  return skipped;
}

}  // namespace tabs

orvex_engine::Task<PackageStarted> start_packages(std::shared_ptr<Host> host, std::string package_id,
                                                  std::string workspace_id) {
  const std::shared_ptr<seams::TabLeaves> leaves = seams::leaves(*host);
  seams::Pending starting = leaves->start_app(*host, package_id, workspace_id);
  Result<Value> started = co_await std::move(starting);
  co_return PackageStarted(PackagePair(std::move(package_id), std::move(workspace_id)), std::move(started));
}

orvex_engine::Task<Value> restore_windows(Session session, std::shared_ptr<Host> host, StageMark mark) {
  if (!mark) mark = [](std::string_view) {};
  orvex_engine::Task<Value> restoring = restore_list(std::move(host), std::move(session.windows), std::move(mark));
  Value answer = co_await std::move(restoring);
  co_return answer;
}

orvex_engine::Task<Result<Value>> restore_saved(std::shared_ptr<Host> host, Value args) {
  Value list;
  if (const Value* given = args.find("windows"); given != nullptr) list = *given;
  std::expected<std::vector<PersistedWindow>, orvex_json::Error> windows =
      orvex_json::from_value<std::vector<PersistedWindow>>(std::move(list));
  if (!windows) {
    co_return std::unexpected(ApiError(code::invalid_args, "saved windows: " + windows.error().message));
  }
  StageMark quiet = [](std::string_view) {};
  orvex_engine::Task<Value> restoring = restore_list(std::move(host), std::move(*windows), std::move(quiet));
  Value answer = co_await std::move(restoring);
  co_return Result<Value>(std::move(answer));
}

orvex_engine::Task<Result<Value>> restore_saved_as(std::shared_ptr<Host> host, orvex_wm_types::caller::Caller caller,
                                                   Value args) {
  using orvex_wm_types::caller::Caller;
  if (!caller.holds<Caller::System>()) {
    co_return std::unexpected(ApiError(code::forbidden, std::string(kSystemOnlyText)));
  }
  orvex_engine::Task<Result<Value>> restoring = restore_saved(std::move(host), std::move(args));
  Result<Value> answer = co_await std::move(restoring);
  co_return answer;
}

}  // namespace orvex_tabs::session
