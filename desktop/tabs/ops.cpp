#include "desktop/tabs/ops.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/strips.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/building.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/owned.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/task_count.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/thread/thread.h"

namespace orvex_tabs::windows::tabs::calls {

std::expected<TabArgs, orvex_wm_types::error::ApiError> decode_tab_args(orvex_json::Value raw) {
  // A window is named by "tabId", or by "windowId" in its place.
  orvex_json::Value named = orvex_wm_types::error::optional(std::move(raw));
  if (orvex_json::Object* fields = named.if_object(); fields != nullptr && fields->find("tabId") == nullptr) {
    if (const orvex_json::Value* id = fields->find("windowId"); id != nullptr && id->is_string()) {
      orvex_json::Value copy = *id;
      fields->set("tabId", std::move(copy));
    }
  }
  return orvex_wm_types::error::parse<TabArgs>(std::move(named));
}

}  // namespace orvex_tabs::windows::tabs::calls

namespace orvex_tabs::windows::tabs::ops {

namespace {

namespace registry = ::orvex_windows::windows;
namespace regtabs = ::orvex_windows::windows::tabs;
namespace wapi = ::orvex_windows::api;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::code::forbidden;
using orvex_wm_types::error::code::internal;
using orvex_wm_types::error::code::invalid_args;
using orvex_wm_types::error::code::not_found;

inline constexpr std::string_view kLogTarget = "orvex_tabs::windows::tabs::ops";
inline constexpr std::string_view kForceAdvice = "; ask the person, or pass { force: true } to close it anyway";

Value text_or_null(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

bool blank(std::string_view text) { return orvex_text::trim(text).empty(); }

// A page script sent to the view with that label; nobody waits for its answer.
orvex_engine::Task<void> evaluate_unawaited(std::shared_ptr<orvex_native_views::NativeViews> views, std::string label,
                                            std::string script) {
  std::optional<std::string> page_world;
  (void)co_await views->evaluate(std::move(label), std::move(script), std::move(page_world),
                                 orvex_native_views::Gesture::With);
}

// Whether the script was handed to the page of `label`: not without the application shell, the
// native views, such a view or an engine to carry it.
bool send_script(Host& host, const std::string& label, std::string_view script) {
  if (host.app() == nullptr) return false;
  std::shared_ptr<orvex_native_views::NativeViews> views = wapi::views(host);
  if (views == nullptr || !views->has(label)) return false;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) return false;
  // Detached: it ends with the page's answer, which is dropped.
  orvex_engine::JoinHandle<void> sent =
      orvex_engine::spawn(*engine, evaluate_unawaited(std::move(views), label, std::string(script)));
  return true;
}

// The members of a window that would close with it: its strip when it hosts tabs, else itself.
std::vector<std::string> dirty_members(const WindowState& state, const WindowInfo& record) {
  std::vector<std::string> dirty;
  for (const std::string& member : regtabs::tabs_of(record)) {
    if (auto entry = state.page_titles.find(member); entry != state.page_titles.end() && entry->second.dirty) {
      dirty.push_back(member);
    }
  }
  return dirty;
}

// Moves the host's entry of a per-window map to the heir; the heir keeps none when the host had none.
template <class Map>
void hand_over(Map& map, const std::string& from, const std::string& to) {
  auto found = map.find(from);
  if (found == map.end()) {
    if (auto heir = map.find(to); heir != map.end()) map.erase(heir);
    return;
  }
  auto value = std::move(found->second);
  map.erase(found);
  map.insert_or_assign(to, std::move(value));
}

std::atomic<std::size_t> PROMOTIONS{0};

// The heir's views, rebuilt in the closed host's place: the frame first; only when that was made,
// the content (unless it is built already), placing, stacking, the keyboard and the strip. The
// host is let go before the rebuild counts as ended.
void rebuild_heir_now(std::shared_ptr<Host> host, const WindowInfo& heir, bool live) {
  Host& on = *host;
  if (registry::WindowRegistry* owner = wapi::win(on); owner != nullptr) {
    const auto posted = std::chrono::steady_clock::now();
    (void)owner->main_queue().post(
        [posted] { orvex_telemetry::perf::record(kPromoteProbe, std::chrono::steady_clock::now() - posted); });
  }
  std::shared_ptr<seams::TabLeaves> leaves = seams::leaves(on);
  if (!leaves->build_frame(on, heir)) return;
  if (!live) leaves->build_content(host, heir);
  registry::apply_geometry(on, heir.id);
  registry::restack(on);
  registry::focus_fallback(on);
  refresh_chrome(on, heir.id);
}

// The rebuild off the calling thread: the close goes on at once.
void rebuild_heir(Host& host, WindowInfo heir, bool live) {
  std::shared_ptr<Host> kept = host.arc();
  if (kept == nullptr) return;
  const std::string id = heir.id;
  auto body = [running = registry::TaskCount(PROMOTIONS), kept = std::move(kept), heir = std::move(heir),
               live]() mutable { rebuild_heir_now(std::move(kept), heir, live); };
  try {
    orvex_thread::start("wm-tab-promote", std::move(body)).detach();
  } catch (const std::system_error& e) {
    // The heir keeps its record and place; its views come with the next build that asks for them.
    ORVEX_LOG_ERROR(kLogTarget, "tabs: no thread to rebuild {} after its host closed: {}", id, e.what());
    if (auto state = wapi::win_state(host); state && !live) {
      if (auto found = state->created.find(id); found != state->created.end()) state->created.erase(found);
    }
  }
}

}  // namespace

std::uint64_t limit_of(std::uint32_t max) noexcept {
  if (max == 0) return 1;
  return std::min<std::uint64_t>(max, orvex_wm_types::manifest::tabs::kMaxTabs);
}

Result<SetArgs> decode_set_args(const orvex_json::Value& args) {
  SetArgs out;
  if (args.is_null()) return out;
  const Object* fields = args.if_object();
  if (fields == nullptr) return std::unexpected(ApiError(invalid_args, "expected an object of title, icon, dirty and restore"));
  auto text = [&](std::string_view key, std::optional<std::string>& into) -> std::expected<void, ApiError> {
    const Value* v = fields->find(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return std::unexpected(ApiError(invalid_args, std::string(key) + " must be a string"));
    into = v->as_string();
    return {};
  };
  if (auto ok = text("title", out.title); !ok) return std::unexpected(std::move(ok).error());
  if (auto ok = text("icon", out.icon); !ok) return std::unexpected(std::move(ok).error());
  if (const Value* dirty = fields->find("dirty"); dirty != nullptr && !dirty->is_null()) {
    if (!dirty->is_bool()) return std::unexpected(ApiError(invalid_args, "dirty must be true or false"));
    out.dirty = dirty->as_bool();
  }
  if (const Value* restore = fields->find("restore"); restore != nullptr) out.restore = *restore;
  return out;
}

bool is_dirty(Host& host, std::string_view id) {
  auto state = wapi::win_state(host);
  if (!state) return false;
  auto entry = state->page_titles.find(id);
  return entry != state->page_titles.end() && entry->second.dirty;
}

Result<Opened> open_in(Host& host, std::string_view id, std::optional<orvex_json::Value> payload, bool activate_it,
                       std::string_view reason) {
  const std::string host_id = regtabs::top_level_id(host, id);
  Result<WindowInfo> record = registry::find_window(host, host_id);
  if (!record) return std::unexpected(std::move(record).error());
  const std::optional<TabsSpec> spec = spec_of(host, *record);
  if (!spec) {
    return std::unexpected(ApiError(invalid_args, "window " + host_id +
                                                      " cannot hold tabs: its package does not declare \"tabs\" in "
                                                      "its manifest"));
  }
  NewTabRecord tab;
  if (record->app_id) {
    if (std::optional<orvex_wm_types::manifest::AppManifest> manifest =
            seams::leaves(host)->manifest_for(host, *record->app_id)) {
      tab.title = manifest->window.title ? *manifest->window.title : manifest->name ? *manifest->name : manifest->id;
    }
  }
  if (record->kind == orvex_desktop_model::WindowKind::Browser) {
    tab.url = std::string(kBlankUrl);
    if (payload) {
      if (const std::string* url = payload->string_at("url"); url != nullptr && !blank(*url)) {
        tab.url = std::string(orvex_text::trim(*url));
      }
    }
  }
  std::string tab_id;
  {
    auto state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    Result<std::string> attached = attach(*state, host_id, std::move(tab), limit_of(spec->max));
    if (!attached) return std::unexpected(std::move(attached).error());
    tab_id = std::move(*attached);
  }
  announce(host, tab_id, reason, std::move(payload));
  if (activate_it) {
    if (Result<Value> shown = activate(host, tab_id); !shown) return std::unexpected(std::move(shown).error());
  } else {
    refresh_chrome(host, host_id);
    registry::push_state(host);
  }
  return Opened{std::move(tab_id), host_id};
}

void announce(Host& host, std::string_view tab_id, std::string_view reason, std::optional<orvex_json::Value> payload) {
  Result<WindowInfo> record = registry::find_window(host, tab_id);
  if (!record || !record->app_id) return;
  std::optional<seams::AppInstance> instance = seams::apps::instance_for_window(host, *record->app_id, tab_id);
  if (!instance) return;
  std::shared_ptr<seams::TabLeaves> leaves = seams::leaves(host);
  Value params = leaves->open_payload(host, *record->app_id, tab_id, reason, std::move(payload));
  leaves->app_notify(host, *instance, "open", std::move(params));
}

Result<orvex_json::Value> activate(Host& host, std::string_view tab_id) {
  std::optional<std::string> previous;
  std::string host_id;
  bool focused = false;
  {
    auto state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    if (const WindowInfo* strip = regtabs::host_of(*state, tab_id); strip != nullptr) {
      previous = regtabs::active_tab_of(*strip);
    }
    std::optional<std::string> shown_in = orvex_tabs::windows::tabs::activate(*state, tab_id);
    if (!shown_in) {
      return std::unexpected(ApiError(invalid_args, std::string(tab_id) + " is no tab of any window; wm.tabs.list() names them"));
    }
    host_id = std::move(*shown_in);
    live::touch(*state, tab_id);
    focused = state->focused && *state->focused == host_id;
    remember_focus(*state, tab_id);
  }
  live::ensure_built(host, tab_id);
  if (!previous || *previous != tab_id) {
    registry::apply_geometry(host, host_id);
    registry::restack(host);
    if (focused) seams::leaves(host)->focus_webview_of(host, host_id);
    tell_activated(host, tab_id, host_id, previous);
  }
  refresh_chrome(host, host_id);
  registry::push_state(host);
  Object answer;
  answer.push_back("tabId", Value(std::string(tab_id)));
  answer.push_back("hostId", Value(host_id));
  answer.push_back("previous", text_or_null(previous));
  return Value(std::move(answer));
}

void remember_focus(WindowState& state, std::string_view id) { registry::tabs::ops::remember_focus(state, id); }

void tell_activated(Host& host, std::string_view tab_id, std::string_view host_id,
                    const std::optional<std::string>& previous) {
  Result<WindowInfo> record = registry::find_window(host, tab_id);
  if (!record || !record->app_id) return;
  std::optional<seams::AppInstance> instance = seams::apps::instance_for_window(host, *record->app_id, tab_id);
  if (!instance) return;
  Object params;
  params.push_back("windowId", Value(std::string(tab_id)));
  params.push_back("hostId", Value(std::string(host_id)));
  params.push_back("previous", text_or_null(previous));
  seams::leaves(host)->app_notify(host, *instance, "tabActivate", Value(std::move(params)));
}

Result<orvex_json::Value> close(Host& host, std::string_view id, bool force) {
  Result<WindowInfo> record = registry::find_window(host, id);
  if (!record) return std::unexpected(std::move(record).error());
  if (!force && is_dirty(host, id)) {
    return std::unexpected(ApiError("unsaved", std::string(id) + " has unsaved changes" + std::string(kForceAdvice)));
  }
  const std::string top = regtabs::top_level_id(host, id);
  if (!record->host_id && !record->tabs.empty()) {
    if (auto promoted = promote(host, *record); !promoted) return std::unexpected(std::move(promoted).error());
  }
  if (Result<Value> closed = registry::close_window(host, id); !closed) {
    return std::unexpected(std::move(closed).error());
  }
  bool host_stays = false;
  if (auto state = wapi::win_state(host); state) host_stays = state->find(top) != nullptr;
  Object answer;
  answer.push_back("closed", Value(true));
  answer.push_back("hostId", host_stays ? Value(top) : Value());
  return Value(std::move(answer));
}

std::expected<void, ApiError> guard_close(Host& host, std::string_view window_id, bool force) {
  if (force) return {};
  std::vector<std::string> dirty;
  {
    auto state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    const WindowInfo* record = state->find(window_id);
    if (record == nullptr) return {};
    dirty = dirty_members(*state, *record);
  }
  if (dirty.empty()) return {};
  std::string message(window_id);
  message += " would close ";
  for (std::size_t i = 0; i < dirty.size(); ++i) {
    if (i > 0) message += ", ";
    message += dirty[i];
  }
  message += " with unsaved changes";
  message += kForceAdvice;
  return std::unexpected(ApiError("unsaved", std::move(message)));
}

bool ask_before_closing(Host& host, std::string_view id) {
  if (guard_close(host, id, false)) return false;
  if (host.app() == nullptr) return false;
  const std::string target = regtabs::content_target_of(host, id);
  return send_script(host, registry::content_label(target), kConfirmCloseScript);
}

std::expected<void, ApiError> promote(Host& host, const WindowInfo& closing_host) {
  const std::string& host_id = closing_host.id;
  const std::vector<std::string>& strip = closing_host.tabs;
  auto at = std::find(strip.begin(), strip.end(), host_id);
  if (at == strip.end() || strip.size() < 2) {
    return std::unexpected(ApiError(internal, host_id + " has no other tab"));
  }
  const std::string heir_id = std::next(at) != strip.end() ? *std::next(at) : *std::prev(at);

  WindowInfo heir;
  bool live = false;
  {
    auto state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    const WindowInfo* current = state->find(host_id);
    if (current == nullptr) return std::unexpected(ApiError(not_found, "no window " + host_id));
    // Checked before anything changes: a strip naming a member that is gone would otherwise be
    // left half handed over (the host emptied, its tabs pointing at a window that is not there).
    if (state->find(heir_id) == nullptr) return std::unexpected(ApiError(internal, "the heir vanished"));
    const WindowInfo old = *current;  // the host as it was: the loop below empties its strip
    std::vector<std::string> rest;
    for (const std::string& member : old.tabs) {
      if (member != host_id) rest.push_back(member);
    }
    const std::string new_active =
        !old.active_tab || *old.active_tab == host_id ? heir_id : *old.active_tab;

    for (WindowInfo& w : state->windows) {
      if (w.id == heir_id) {
        w.host_id.reset();
        w.rect = old.rect;
        w.z = old.z;
        w.workspace_id = old.workspace_id;
        w.maximized = old.maximized;
        w.gadget = old.gadget;
        w.sticky = old.sticky;
        if (rest.size() >= 2) {
          w.tabs = rest;
          w.active_tab = new_active;
        } else {
          w.tabs.clear();
          w.active_tab.reset();
        }
      } else if (w.host_id && *w.host_id == host_id) {
        w.host_id = heir_id;
      } else if (w.id == host_id) {
        w.tabs.clear();
        w.active_tab.reset();
      }
    }

    // The window-level state of the host is the heir's now.
    if (auto mark = state->maximized.find(host_id); mark != state->maximized.end()) {
      state->maximized.erase(mark);
      state->maximized.insert(heir_id);
    } else if (auto heir_mark = state->maximized.find(heir_id); heir_mark != state->maximized.end()) {
      state->maximized.erase(heir_mark);
    }
    hand_over(state->restore_rects, host_id, heir_id);
    hand_over(state->gadget_normals, host_id, heir_id);
    if (auto size = state->min_sizes.find(host_id); size != state->min_sizes.end()) {
      const std::pair<double, double> copied = size->second;
      state->min_sizes.insert_or_assign(heir_id, copied);
    }
    if (state->focused && *state->focused == host_id) state->focused = heir_id;
    registry::private_store::carry(*state, host_id, heir_id);

    // Registry, then sidebars: the order everywhere.
    if (auto sidebars = sidebar::sidebars(host); sidebars) {
      if ((*sidebars)->closed.contains(host_id)) (*sidebars)->closed.insert(heir_id);
      (*sidebars)->forget(host_id);
    }

    live = state->created.contains(heir_id);
    state->created.insert(heir_id);
    heir = *state->find(heir_id);
  }
  ::orvex_windows::opening::share_owner(host, host_id, heir_id);
  if (host.app() != nullptr) rebuild_heir(host, std::move(heir), live);
  return {};
}

std::size_t promotions_running() { return PROMOTIONS.load(); }

void after_close(Host& host, std::string_view host_id, std::string_view closed_id, bool was_active) {
  std::string shown;
  {
    auto state = wapi::win_state(host);
    if (!state) return;
    const WindowInfo* record = state->find(host_id);
    if (record == nullptr) return;
    shown = regtabs::active_tab_of(*record);
  }
  if (was_active) {
    live::ensure_built(host, shown);
    registry::apply_geometry(host, host_id);
    registry::restack(host);
    tell_activated(host, shown, host_id, std::string(closed_id));
  }
  refresh_chrome(host, host_id);
}

Result<orvex_json::Value> set(Host& host, std::string_view package_id, std::string_view window_id, SetArgs args) {
  if (args.restore) {
    const std::size_t bytes = orvex_json::compact_size(*args.restore);
    if (bytes > kRestoreLimit) {
      return std::unexpected(ApiError(invalid_args, "restore is " + std::to_string(bytes) + " bytes; keep it under " +
                                                        std::to_string(kRestoreLimit) +
                                                        " — a hint to reopen with, not the data"));
    }
  }
  std::string host_id;
  {
    auto state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    WindowInfo* record = state->find(window_id);
    if (record == nullptr) return std::unexpected(ApiError(not_found, "no window " + std::string(window_id)));
    if (!record->app_id || *record->app_id != package_id) {
      return std::unexpected(
          ApiError(forbidden, std::string(window_id) + " is not a window of " + std::string(package_id)));
    }
    if (args.title) {
      if (blank(*args.title)) {
        record->title.reset();
      } else {
        record->title = std::move(*args.title);
      }
    }
    registry::PageTitle& page = state->page_titles[std::string(window_id)];
    if (args.dirty) page.dirty = *args.dirty;
    if (args.icon) {
      if (blank(*args.icon)) {
        page.icon.reset();
      } else {
        page.icon = std::move(*args.icon);
      }
    }
    if (args.restore) {
      if (args.restore->is_null()) {
        if (auto hint = state->tab_restores.find(window_id); hint != state->tab_restores.end()) {
          state->tab_restores.erase(hint);
        }
      } else {
        state->tab_restores.insert_or_assign(std::string(window_id), std::move(*args.restore));
      }
    }
    host_id = record->host_id.value_or(record->id);
  }
  refresh_chrome(host, host_id);
  registry::push_state(host);
  return Value(Object{{"ok", Value(true)}});
}

void refresh_chrome(Host& host, std::string_view id) {
  if (host.app() == nullptr) return;
  for (const std::string& label : live::content_labels(host, id)) {
    (void)send_script(host, label, kChromeRefreshScript);
  }
}

orvex_json::Value chrome(Host& host, std::string_view id) {
  auto empty = [] {
    Object answer;
    answer.push_back("tabs", Value(orvex_json::Array()));
    answer.push_back("activeTab", Value());
    answer.push_back("canNewTab", Value(false));
    return Value(std::move(answer));
  };
  const std::string host_id = regtabs::top_level_id(host, id);
  std::optional<TabsSpec> spec;
  if (Result<WindowInfo> record = registry::find_window(host, host_id); record) spec = spec_of(host, *record);

  auto state = wapi::win_state(host);
  if (!state) return empty();
  const WindowInfo* record = state->find(host_id);
  if (record == nullptr) return empty();
  const std::vector<std::string> members = regtabs::tabs_of(*record);
  const bool can_new_tab = spec && spec->new_tab == orvex_wm_types::manifest::tabs::NewTab::Blank &&
                           members.size() < limit_of(spec->max);
  orvex_json::Array tabs;
  if (members.size() >= 2) {
    tabs.reserve(members.size());
    for (const std::string& member : members) {
      const WindowInfo* tab = state->find(member);
      if (tab == nullptr) continue;
      const auto page = state->page_titles.find(member);
      Object entry;
      entry.push_back("id", Value(member));
      entry.push_back("title", text_or_null(browser::title_of(*state, *tab)));
      entry.push_back("dirty", Value(page != state->page_titles.end() && page->second.dirty));
      entry.push_back("needsYou", Value(tab->attention));
      tabs.emplace_back(std::move(entry));
    }
  }
  Object answer;
  answer.push_back("tabs", Value(std::move(tabs)));
  answer.push_back("activeTab", Value(regtabs::active_tab_of(*record)));
  answer.push_back("canNewTab", Value(can_new_tab));
  return Value(std::move(answer));
}

std::optional<orvex_json::Value> command_ctx(Host& host, std::string_view package_id, const orvex_json::Value& args,
                                             std::string_view caller) {
  auto state = wapi::win_state(host);
  if (!state) return std::nullopt;
  auto belongs = [&](std::string_view id) {
    const WindowInfo* w = state->find(id);
    return w != nullptr && w->app_id && *w->app_id == package_id;
  };
  auto named = [&](std::string_view key) -> std::optional<std::string> {
    const std::string* text = args.string_at(key);
    if (text == nullptr) return std::nullopt;
    std::string_view trimmed = orvex_text::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  };
  std::optional<std::string> chosen;
  if (std::optional<std::string> tab = named("tabId")) {
    if (belongs(*tab)) chosen = std::move(tab);
  } else if (std::optional<std::string> window = named("windowId") ? named("windowId") : named("window")) {
    if (belongs(*window)) {
      std::string target = regtabs::content_target(*state, *window);
      if (belongs(target)) chosen = std::move(target);
    }
  } else if (auto last = state->last_focused_by_app.find(package_id); last != state->last_focused_by_app.end()) {
    if (belongs(last->second)) chosen = last->second;
  }
  Value host_value;
  if (chosen) {
    const WindowInfo* w = state->find(*chosen);
    host_value = Value(w->host_id.value_or(w->id));
  }
  Object answer;
  answer.push_back("windowId", text_or_null(chosen));
  answer.push_back("hostId", std::move(host_value));
  answer.push_back("caller", Value(std::string(caller)));
  return Value(std::move(answer));
}

InputTarget input_target(Host& host, std::string_view package_id, std::optional<std::string_view> window_id) {
  Object args;
  if (window_id) args.push_back("windowId", Value(std::string(*window_id)));
  std::optional<Value> ctx = command_ctx(host, package_id, Value(std::move(args)), "");
  InputTarget out;
  if (ctx) {
    if (const std::string* id = ctx->string_at("windowId"); id != nullptr) out.window_id = *id;
    if (const Value* hosted = ctx->if_object()->find("hostId"); hosted != nullptr) out.host_id = *hosted;
  }
  out.target = window_id ? std::optional<std::string>(std::string(*window_id)) : out.window_id;
  return out;
}

Result<orvex_json::Value> tabs_activate(Host& host, orvex_json::Value args) {
  Result<calls::TabArgs> decoded = calls::decode_tab_args(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded).error());
  return activate(host, decoded->tab_id);
}

Result<orvex_json::Value> tabs_close(Host& host, orvex_json::Value args) {
  Result<calls::TabArgs> decoded = calls::decode_tab_args(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded).error());
  return close(host, decoded->tab_id, decoded->force);
}

Result<calls::TabArgs> window_close_guard(Host& host, orvex_json::Value args) {
  Result<calls::TabArgs> decoded = calls::decode_tab_args(std::move(args));
  if (!decoded) return decoded;
  if (auto refused = guard_close(host, decoded->tab_id, decoded->force); !refused) {
    return std::unexpected(std::move(refused).error());
  }
  return decoded;
}

bool window_close_waits(Host& host, std::string_view window_id, bool force) {
  return !force && ask_before_closing(host, window_id);
}

}  // namespace orvex_tabs::windows::tabs::ops
