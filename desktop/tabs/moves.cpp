#include "desktop/tabs/moves.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/strips.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/owned.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/task_count.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_tabs::windows::tabs::moves {

namespace {

namespace registry = ::orvex_windows::windows;
namespace regtabs = ::orvex_windows::windows::tabs;
namespace wapi = ::orvex_windows::api;
using orvex_desktop_chrome::WindowRect;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::code::forbidden;
using orvex_wm_types::error::code::invalid_args;
using orvex_wm_types::error::code::limit;
using orvex_wm_types::error::code::not_found;

inline constexpr std::string_view kLogTarget = "orvex_tabs::windows::tabs::moves";
inline constexpr std::string_view kNoDetach = "this package does not let the person drag out its tabs";
inline constexpr std::string_view kNoReorder = "this package does not let the person reorder its tabs";

std::atomic<std::size_t> FRAMES{0};

ApiError no_window(std::string_view id) { return ApiError(not_found, "no window " + std::string(id)); }

Value index_or_null(std::optional<std::size_t> index) { return index ? Value(*index) : Value(); }

Value answer(std::string_view tab_id, std::string_view host_id, std::optional<std::size_t> index) {
  Object out;
  out.push_back("tabId", Value(std::string(tab_id)));
  out.push_back("hostId", Value(std::string(host_id)));
  out.push_back("index", index_or_null(index));
  return Value(std::move(out));
}

// The window's position among the members of `host_id`; none when either is not there.
std::optional<std::size_t> position_in(const WindowState& state, std::string_view host_id, std::string_view id) {
  const WindowInfo* host = state.find(host_id);
  if (host == nullptr) return std::nullopt;
  const std::vector<std::string> members = regtabs::tabs_of(*host);
  auto at = std::find(members.begin(), members.end(), id);
  if (at == members.end()) return std::nullopt;
  return static_cast<std::size_t>(at - members.begin());
}

std::string package_of(const WindowInfo& record) { return record.app_id.value_or("no package"); }

// Why a tab may not pass between two windows' data stores; none when both use the same one (or
// neither is private).
std::optional<std::string> store_refusal(const std::optional<std::string>& source_key,
                                         const std::optional<std::string>& target_key) {
  if (source_key == target_key) return std::nullopt;
  if (source_key && !target_key) return std::string("it is in a private window and that one is not");
  if (!source_key) return std::string("that one is a private window and it is not");
  return std::string("each is a private window with a data store of its own");
}

// The rectangle of a window torn off `source`: moved right and down, the same size.
WindowRect torn_off_rect(const WindowRect& source) {
  return WindowRect{source.x + kTearOffOffset, source.y + kTearOffOffset, source.width, source.height};
}

// A member moved within its own window.
Result<Value> reorder_within(Host& host, const MoveArgs& args, const std::string& source_id,
                             const TabsSpec& spec, bool as_person) {
  if (!args.index) {
    return std::unexpected(
        ApiError(invalid_args, "tabs.move needs an index to reorder to, a hostId or newWindow: true"));
  }
  if (as_person && !spec.reorder) return std::unexpected(ApiError(forbidden, kNoReorder));
  std::size_t position = 0;
  {
    auto state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    Result<std::size_t> moved = reorder(*state, source_id, args.tab_id, *args.index);
    if (!moved) return std::unexpected(std::move(moved).error());
    position = *moved;
  }
  ops::refresh_chrome(host, source_id);
  registry::push_state(host);
  tell(host, args.tab_id, source_id, source_id, position);
  return answer(args.tab_id, source_id, position);
}

// The moving window out into a window of its own.
Result<Value> tear_off(Host& host, const WindowInfo& moving, const WindowInfo& source) {
  const std::string& id = moving.id;
  const std::string& source_id = source.id;
  if (regtabs::tabs_of(source).size() < 2) {
    return std::unexpected(ApiError(invalid_args, id + " is already a window of its own"));
  }
  Result<std::vector<std::string>> handed = hand_over(host, id, source);
  if (!handed) return std::unexpected(std::move(handed).error());
  const std::vector<std::string>& list = *handed;

  if (list.empty()) {
    // An ordinary tab: it leaves the strip and takes the place of a window beside its host.
    bool was_shown = false;
    bool built = false;
    WindowInfo record;
    {
      auto state = wapi::win_state(host);
      if (!state) return std::unexpected(wapi::no_registry());
      was_shown = regtabs::content_target(*state, source_id) == id;
      const WindowInfo* current = state->find(id);
      if (current == nullptr) return std::unexpected(no_window(id));
      const WindowInfo leaving = *current;
      (void)regtabs::detach_for_close(*state, leaving);
      const WindowInfo* host_now = state->find(source_id);
      const WindowInfo& beside = host_now != nullptr ? *host_now : source;
      const WindowRect rect = torn_off_rect(beside.rect);
      const std::int32_t z = beside.z;
      const std::optional<std::string> workspace = beside.workspace_id;
      WindowInfo* w = state->find(id);
      w->host_id.reset();
      w->tabs.clear();
      w->active_tab.reset();
      w->rect = rect;
      w->z = z;
      w->workspace_id = workspace;
      built = !state->created.emplace(id).second;
      registry::private_store::carry(*state, source_id, id);
      record = *w;
    }
    ::orvex_windows::opening::share_owner(host, source_id, id);
    give_frame(host, record, built);
    ops::after_close(host, source_id, id, was_shown);
  } else {
    // The host itself: the heir holds the rest; the old host keeps its views and moves aside.
    {
      auto state = wapi::win_state(host);
      if (!state) return std::unexpected(wapi::no_registry());
      WindowInfo* w = state->find(id);
      if (w == nullptr) return std::unexpected(no_window(id));
      w->rect = torn_off_rect(w->rect);
    }
    registry::apply_geometry(host, id);
  }
  if (auto focused = registry::focus_window(host, id); !focused) return std::unexpected(std::move(focused).error());
  ops::refresh_chrome(host, id);
  ops::refresh_chrome(host, list.empty() ? source_id : list.front());
  registry::push_state(host);
  tell_all(host, id, source_id, id, list);
  return answer(id, id, 0);
}

// The torn-off window's views, made on the frame thread: the frame first; only when that was made,
// the content (unless it is built already), placing, stacking and the strip.
void frame_now(const std::shared_ptr<Host>& kept, const WindowInfo& record, bool content_built) {
  Host& host = *kept;
  if (registry::WindowRegistry* owner = wapi::win(host); owner != nullptr) {
    const auto posted = std::chrono::steady_clock::now();
    (void)owner->main_queue().post(
        [posted] { orvex_telemetry::perf::record(kFrameProbe, std::chrono::steady_clock::now() - posted); });
  }
  std::shared_ptr<seams::TabLeaves> leaves = seams::leaves(host);
  if (!leaves->build_frame(host, record)) return;
  if (!content_built) leaves->build_content(kept, record);
  registry::apply_geometry(host, record.id);
  registry::restack(host);
  ops::refresh_chrome(host, record.id);
}

}  // namespace

Result<MoveArgs> decode_move_args(orvex_json::Value raw) {
  return orvex_wm_types::error::parse<MoveArgs>(orvex_wm_types::error::optional(std::move(raw)));
}

Result<orvex_json::Value> move_tab(Host& host, orvex_json::Value args) {
  Result<MoveArgs> decoded = decode_move_args(std::move(args));
  if (!decoded) return std::unexpected(std::move(decoded).error());
  return move_as(host, *decoded, false);
}

Result<orvex_json::Value> move_as(Host& host, const MoveArgs& args, bool as_person) {
  Result<WindowInfo> moving = registry::find_window(host, args.tab_id);
  if (!moving) return std::unexpected(std::move(moving).error());
  const std::string source_id = regtabs::top_level_id(host, args.tab_id);
  Result<WindowInfo> source = registry::find_window(host, source_id);
  if (!source) return std::unexpected(std::move(source).error());
  const std::optional<TabsSpec> spec = spec_of(host, *source);
  if (!spec) {
    return std::unexpected(ApiError(
        invalid_args, args.tab_id + " is in a window that cannot hold tabs: its package does not declare \"tabs\""));
  }
  const bool new_window = args.new_window.value_or(false);
  if (new_window && args.host_id) {
    return std::unexpected(ApiError(invalid_args, "tabs.move takes a hostId or newWindow: true, not both"));
  }
  if (args.host_id) {
    const std::string target_id = regtabs::top_level_id(host, *args.host_id);
    if (target_id == source_id) return reorder_within(host, args, source_id, *spec, as_person);
    if (as_person && !spec->detach) return std::unexpected(ApiError(forbidden, kNoDetach));
    return into(host, *moving, *source, target_id, args.index);
  }
  if (new_window) {
    if (as_person && !spec->detach) return std::unexpected(ApiError(forbidden, kNoDetach));
    return tear_off(host, *moving, *source);
  }
  return reorder_within(host, args, source_id, *spec, as_person);
}

Result<std::size_t> reorder(WindowState& state, std::string_view host_id, std::string_view tab_id,
                            std::size_t index) {
  WindowInfo* strip = state.find(host_id);
  if (strip == nullptr) return std::unexpected(no_window(host_id));
  auto not_a_tab = [&] {
    return ApiError(invalid_args, std::string(tab_id) + " is no tab of " + std::string(host_id));
  };
  if (strip->tabs.empty()) {
    if (tab_id == host_id) return 0;
    return std::unexpected(not_a_tab());
  }
  std::vector<std::string>& members = strip->tabs;
  auto at = std::find(members.begin(), members.end(), tab_id);
  if (at == members.end()) return std::unexpected(not_a_tab());
  std::string moved = std::move(*at);
  members.erase(at);
  const std::size_t position = std::min(index, members.size());
  members.insert(members.begin() + static_cast<std::ptrdiff_t>(position), std::move(moved));
  return position;
}

Result<orvex_json::Value> into(Host& host, const WindowInfo& moving, const WindowInfo& source,
                               std::string_view target_id, std::optional<std::size_t> index) {
  const std::string& id = moving.id;
  const std::string& source_id = source.id;
  Result<WindowInfo> target = registry::find_window(host, target_id);
  if (!target) return std::unexpected(std::move(target).error());
  const std::string& to = target->id;
  if (target->kind != moving.kind || target->app_id != moving.app_id) {
    return std::unexpected(ApiError(invalid_args, to + " is a window of " + package_of(*target) + ", " + id + " of " +
                                                      package_of(moving) + ": one window holds one package"));
  }
  const std::string refused = "a tab cannot move from " + source_id + " into " + to + ": ";
  {
    auto state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    if (std::optional<std::string> why = store_refusal(registry::private_store::key_of(*state, source_id),
                                                       registry::private_store::key_of(*state, to))) {
      return std::unexpected(ApiError(forbidden, refused + *why));
    }
  }
  if (::orvex_windows::opening::owner_of(host, source_id) != ::orvex_windows::opening::owner_of(host, to)) {
    return std::unexpected(ApiError(forbidden, refused + "the two windows have different owners"));
  }
  const std::optional<TabsSpec> spec = spec_of(host, *target);
  if (!spec) return std::unexpected(ApiError(invalid_args, "window " + to + " cannot hold tabs"));
  const std::uint64_t most = ops::limit_of(spec->max);
  const std::size_t members = regtabs::tabs_of(*target).size();
  if (members >= most) {
    return std::unexpected(
        ApiError(limit, to + " already holds " + std::to_string(members) + " tabs, the most it may"));
  }

  Result<std::vector<std::string>> handed = hand_over(host, id, source);
  if (!handed) return std::unexpected(std::move(handed).error());

  bool was_shown = false;
  bool was_top_level = false;
  {
    auto state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    was_shown = regtabs::content_target(*state, source_id) == id;
    const WindowInfo* current = state->find(id);
    if (current == nullptr) return std::unexpected(no_window(id));
    // Checked before the detach: a target closed meanwhile would leave the window in no strip.
    if (state->find(to) == nullptr) return std::unexpected(no_window(to));
    was_top_level = !current->host_id;
    if (!was_top_level) {
      const WindowInfo leaving = *current;
      (void)regtabs::detach_for_close(*state, leaving);
    }
    hang(*state, to, id, index);
  }
  if (was_top_level) {
    drop_frame(host, id);
  } else {
    ops::after_close(host, source_id, id, was_shown);
  }
  if (Result<Value> shown = ops::activate(host, id); !shown) return std::unexpected(std::move(shown).error());
  if (was_top_level) {
    registry::restack(host);
    registry::focus_fallback(host);
  }
  ops::refresh_chrome(host, to);
  registry::push_state(host);
  tell_all(host, id, source_id, to, *handed);
  std::optional<std::size_t> position;
  if (auto state = wapi::win_state(host); state) position = position_in(*state, to, id);
  return answer(id, to, position);
}

void hang(WindowState& state, std::string_view host_id, std::string_view tab_id, std::optional<std::size_t> index) {
  WindowInfo* strip = state.find(host_id);
  WindowInfo* tab = state.find(tab_id);
  if (strip == nullptr || tab == nullptr) return;
  tab->host_id = std::string(host_id);
  tab->tabs.clear();
  tab->active_tab.reset();
  tab->workspace_id = strip->workspace_id;
  tab->rect = strip->rect;
  tab->maximized = false;
  tab->gadget = false;
  tab->sticky = false;
  // What a top-level window keeps of its own and a tab must not: its maximised mark and the
  // rectangles it returns to, and a package window's smallest size.
  if (auto mark = state.maximized.find(tab_id); mark != state.maximized.end()) state.maximized.erase(mark);
  if (auto saved = state.restore_rects.find(tab_id); saved != state.restore_rects.end()) state.restore_rects.erase(saved);
  if (auto folded = state.gadget_normals.find(tab_id); folded != state.gadget_normals.end()) {
    state.gadget_normals.erase(folded);
  }
  if (auto size = state.min_sizes.find(tab_id); size != state.min_sizes.end()) state.min_sizes.erase(size);
  std::vector<std::string>& members = strip->tabs;
  if (members.empty()) members.push_back(strip->id);
  const std::size_t at = index && *index <= members.size() ? *index : members.size();
  members.insert(members.begin() + static_cast<std::ptrdiff_t>(at), std::string(tab_id));
  if (state.focused && *state.focused == tab_id) state.focused = std::string(host_id);
}

Result<std::vector<std::string>> hand_over(Host& host, std::string_view moving_id, const WindowInfo& source) {
  std::vector<std::string> list;
  if (moving_id != source.id || source.tabs.empty()) return list;
  if (auto promoted = ops::promote(host, source); !promoted) return std::unexpected(std::move(promoted).error());
  auto state = wapi::win_state(host);
  if (!state) return list;
  std::optional<std::string> heir;
  for (const std::string& member : source.tabs) {
    if (member == moving_id) continue;
    if (const WindowInfo* w = state->find(member); w != nullptr && !w->host_id) {
      heir = member;
      break;
    }
  }
  if (!heir) return list;
  list.push_back(*heir);
  for (const std::string& member : source.tabs) {
    if (member == moving_id || member == *heir || state->find(member) == nullptr) continue;
    list.push_back(member);
  }
  return list;
}

void give_frame(Host& host, const WindowInfo& record, bool content_built) {
  if (host.app() == nullptr) return;
  std::string failure;
  if (std::shared_ptr<Host> kept = host.arc(); kept != nullptr) {
    auto body = [running = registry::TaskCount(FRAMES), kept = std::move(kept), record, content_built] {
      frame_now(kept, record, content_built);
    };
    try {
      orvex_thread::start("wm-tab-out", std::move(body)).detach();
      return;
    } catch (const std::system_error& e) {
      failure = e.what();
    }
  } else {
    failure = "the host is going away";
  }
  // No views after all: the content is not counted as built, so the next build that needs it tries.
  ORVEX_LOG_ERROR(kLogTarget, "tabs: no frame for {} after it was torn off: {}", record.id, failure);
  if (content_built) return;
  if (auto state = wapi::win_state(host); state) {
    if (auto found = state->created.find(record.id); found != state->created.end()) state->created.erase(found);
  }
}

std::size_t frames_running() { return FRAMES.load(); }

void drop_frame(Host& host, std::string_view window_id) {
  if (host.app() == nullptr) return;
  const std::string label = registry::frame_label(window_id);
  seams::leaves(host)->forget_layer(host, label);
  std::shared_ptr<orvex_native_views::NativeViews> views = wapi::views(host);
  if (views != nullptr && views->has(label)) views->close(label);
}

void tell_all(Host& host, std::string_view moving_id, std::string_view from, std::string_view to,
              const std::vector<std::string>& handed_over) {
  std::optional<std::size_t> moved_at;
  std::vector<std::optional<std::size_t>> positions;
  {
    auto state = wapi::win_state(host);
    if (state) {
      moved_at = position_in(*state, to, moving_id);
      for (const std::string& member : handed_over) positions.push_back(position_in(*state, handed_over.front(), member));
    }
  }
  tell(host, moving_id, from, to, moved_at);
  for (std::size_t i = 0; i < handed_over.size(); ++i) {
    tell(host, handed_over[i], from, handed_over.front(), i < positions.size() ? positions[i] : std::nullopt);
  }
}

void tell(Host& host, std::string_view window_id, std::string_view from, std::string_view to,
          std::optional<std::size_t> index) {
  Result<WindowInfo> record = registry::find_window(host, window_id);
  if (!record || !record->app_id) return;
  std::optional<seams::AppInstance> instance = seams::apps::instance_for_window(host, *record->app_id, window_id);
  if (!instance) return;
  Object params;
  params.push_back("windowId", Value(std::string(window_id)));
  params.push_back("from", Value(std::string(from)));
  params.push_back("to", Value(std::string(to)));
  params.push_back("index", index_or_null(index));
  seams::leaves(host)->app_notify(host, *instance, kMoveEvent, Value(std::move(params)));
}

}  // namespace orvex_tabs::windows::tabs::moves
