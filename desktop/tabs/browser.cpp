#include "desktop/tabs/browser.h"

#include <atomic>
#include <charconv>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/main_window.h"
#include "desktop/native-views/page_health.h"
#include "desktop/shared/chrome/keymap.h"
#include "desktop/tabs/moves.h"
#include "desktop/tabs/sidebar.h"
#include "desktop/tabs/strips.h"
#include "desktop/windows/api.h"
#include "desktop/windows/browser_content.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/private_window.h"
#include "desktop/windows/state_push.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_tabs::windows::tabs::browser {

namespace {

namespace registry = ::orvex_windows::windows;
namespace regtabs = ::orvex_windows::windows::tabs;
namespace wapi = ::orvex_windows::api;
using orvex_desktop_model::TabSummary;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_wm_types::error::code::internal;
using orvex_wm_types::error::code::not_found;

constexpr std::string_view kBlank = "about:blank";

// Ctrl held without Shift opens a page's new tab behind; read from the pointer device's state at
// this moment, front when it cannot be read.
bool tab_in_front(Host& host) {
  const std::shared_ptr<orvex_native_views::MainWindow> window = wapi::main_window(host);
  if (!window) return true;
  const std::optional<orvex_native_views::Pointer> pointer = window->pointer();
  if (!pointer) return true;
  return orvex_native_views::link_opener::new_tab_in_front(
      {.control = pointer->control_down, .shift = pointer->shift_down});
}

// The top-level record a request or key of `id` is about: the window itself, or a tab's host.
const WindowInfo* top_level_record(const WindowState& state, std::string_view id) {
  const WindowInfo* found = state.find(id);
  if (found == nullptr || !found->host_id) return found;
  return state.find(*found->host_id);
}

// Page requests and keys carried out and not yet ended.
std::atomic<std::size_t> RUNNING{0};

// Counts one of them from its start until its task's frame goes (ended, or dropped by the engine).
class Running {
 public:
  Running() { RUNNING.fetch_add(1); }
  Running(Running&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  Running& operator=(Running&&) = delete;
  ~Running() {
    if (owns_) RUNNING.fetch_sub(1);
  }

 private:
  bool owns_ = true;
};

orvex_engine::Task<void> counted(Running, orvex_engine::Task<void> task) { co_await std::move(task); }

// Runs `task` detached on the host's engine; false when there is none.
bool detach(orvex_engine::Task<void> task) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) return false;
  // Detached: it ends with its one action.
  orvex_engine::JoinHandle<void> running = orvex_engine::spawn(*engine, counted(Running{}, std::move(task)));
  return true;
}

orvex_engine::Task<void> open_from_page(std::shared_ptr<Host> host, std::string url, std::string opener,
                                        NewWindowRoute route, bool front) {
  std::optional<ApiError> failed;
  if (route.kind == NewWindowRoute::Kind::Tab) {
    Result<ops::Opened> opened = open(*host, route.host, url, route.after, front, "script");
    if (!opened) failed = opened.error();
  } else {
    auto opened = orvex_windows::opening::private_window::open_beside(*host, opener, url);
    if (!opened) failed = opened.error();
  }
  if (failed) ORVEX_LOG_WARN(kLogTarget, "browser: could not open {} from a page: {}", url, failed->message);
  co_return;
}

// The member a Step or Index key means, shown.
Result<Value> activate_picked(Host& host, const std::string& window_id, const Key& key) {
  const bool step = key.kind == Key::Kind::Step;
  auto picked = orvex_tabs::tab_commands::pick(host, window_id, std::nullopt,
                                               step ? std::optional<std::int64_t>(key.step) : std::nullopt,
                                               step ? std::nullopt : std::optional<std::uint64_t>(key.index));
  if (!picked) return std::unexpected(picked.error());
  return ops::activate(host, *picked);
}

orvex_engine::Task<void> run_key(std::shared_ptr<Host> host, Key key, WindowInfo window) {
  const std::string shown = regtabs::active_tab_of(window);
  Result<Value> done = Value();
  switch (key.kind) {
    case Key::Kind::New: {
      orvex_engine::Task<Result<Value>> opening = new_tab(*host, window.id);
      done = co_await std::move(opening);
      break;
    }
    case Key::Kind::Close:
      done = ops::close(*host, shown, false);
      break;
    case Key::Kind::Step:
    case Key::Kind::Index:
      done = activate_picked(*host, window.id, key);
      break;
    case Key::Kind::Address: {
      orvex_engine::Task<Result<Value>> focusing = focus_address(*host, window.id);
      done = co_await std::move(focusing);
      break;
    }
    case Key::Kind::Sidebar:
      done = sidebar::toggle(*host, window.id);
      break;
    case Key::Kind::Reload:
      done = registry::browser_reload(*host, shown);
      break;
  }
  if (!done) {
    ORVEX_LOG_WARN(kLogTarget, "browser: {} in {}: {}", debug_form(key), window.id, done.error().message);
  }
}

}  // namespace

std::string debug_form(const NewWindowRoute& route) {
  switch (route.kind) {
    case NewWindowRoute::Kind::Tab:
      return "Tab { host: " + route.host + ", after: " + route.after + " }";
    case NewWindowRoute::Kind::Window:
      return "Window";
    case NewWindowRoute::Kind::Popup:
      break;
  }
  return "Popup";
}

std::string debug_form(const Key& key) {
  switch (key.kind) {
    case Key::Kind::New:
      return "New";
    case Key::Kind::Close:
      return "Close";
    case Key::Kind::Step:
      return "Step(" + std::to_string(key.step) + ")";
    case Key::Kind::Index:
      return "Index(" + std::to_string(key.index) + ")";
    case Key::Kind::Address:
      return "Address";
    case Key::Kind::Sidebar:
      return "Sidebar";
    case Key::Kind::Reload:
      break;
  }
  return "Reload";
}

std::string new_tab_url(const std::optional<orvex_json::Value>& params) {
  if (params) {
    if (const std::string* url = params->string_at("url")) {
      const std::string_view trimmed = orvex_text::trim(*url);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::string(kBlank);
}

void set_page_title(Host& host, std::string_view id, std::string_view title) {
  const std::string_view t = orvex_text::trim(title);
  {
    auto state = wapi::win_state(host);
    if (!state) return;
    registry::PageTitle& entry = state->page_titles[std::string(id)];
    if (entry.title == t) return;
    entry.title = std::string(t);
  }
  registry::push_state(host);
}

std::optional<TabStrip> strip(const WindowState& state, const Sidebars& sidebars, const WindowInfo& window) {
  if (window.kind != WindowKind::Browser || window.host_id) return std::nullopt;
  const std::vector<std::string> members = regtabs::tabs_of(window);
  TabStrip s;
  s.tabs.reserve(members.size());
  for (const std::string& member : members) {
    // The window itself may be a copy not (or no longer) in the registry: it stands for itself.
    const WindowInfo* record = member == window.id ? &window : state.find(member);
    if (record == nullptr) continue;
    TabSummary summary;
    summary.id = member;
    summary.url = record->url;
    summary.needs_you = record->attention;
    summary.title = title_of(state, *record);
    s.tabs.push_back(std::move(summary));
  }
  s.active_tab = window.active_tab.value_or(window.id);
  s.can_new_tab = members.size() < kTabLimit;
  s.docked = sidebar::docked(sidebars, window);
  return s;
}

void shown(const WindowState& state, const Sidebars& sidebars, WindowInfo& window) {
  std::optional<TabStrip> s = strip(state, sidebars, window);
  if (!s) return;
  if (s->active_tab != window.id) {
    if (const WindowInfo* active = state.find(s->active_tab)) {
      window.url = active->url;
      window.comments = active->comments;
    }
  }
  window.tab_strip = std::move(s);
}

Result<ops::Opened> open(Host& host, std::string_view host_id, std::string_view url,
                         std::optional<std::string_view> after, bool activate, std::string_view opener) {
  orvex_json::Object spec;
  spec.set("url", Value(std::string(url)));
  Result<ops::Opened> opened = ops::open_in(host, host_id, Value(std::move(spec)), false, opener);
  if (!opened) return opened;
  if (after) {
    auto state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    if (const WindowInfo* window = state->find(opened->host_id)) {
      const std::vector<std::string> members = regtabs::tabs_of(*window);
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i] != *after) continue;
        auto moved = moves::reorder(*state, opened->host_id, opened->tab_id, i + 1);
        if (!moved) return std::unexpected(moved.error());
        break;
      }
    }
  }
  if (activate) {
    auto shown_now = ops::activate(host, opened->tab_id);
    if (!shown_now) return std::unexpected(shown_now.error());
  } else {
    registry::push_state(host);
  }
  return opened;
}

NewWindowRoute route_new_window(const WindowState& state, std::string_view opener, std::string_view url, bool sized) {
  if (sized) return NewWindowRoute::popup();
  const std::string_view trimmed = orvex_text::trim(url);
  if (trimmed.empty() || trimmed == kBlank) return NewWindowRoute::popup();
  const WindowInfo* top = top_level_record(state, opener);
  if (top == nullptr || top->kind != WindowKind::Browser) return NewWindowRoute::popup();
  const std::size_t members = top->tabs.empty() ? 1 : top->tabs.size();
  if (members >= kTabLimit) return NewWindowRoute::window();
  return NewWindowRoute::tab(top->id, std::string(opener));
}

bool on_new_window(Host& host, std::string_view opener, std::string_view url, bool sized) {
  NewWindowRoute route;
  {
    auto state = wapi::win_state(host);
    if (!state) return false;
    route = route_new_window(*state, opener, url, sized);
  }
  ORVEX_LOG_INFO(kLogTarget, "browser: {} asked for a new window at {}: {}", opener, url, debug_form(route));
  if (route.kind == NewWindowRoute::Kind::Popup) return true;
  const bool front = tab_in_front(host);
  std::shared_ptr<Host> held = host.arc();
  if (held == nullptr ||
      !detach(open_from_page(std::move(held), std::string(url), std::string(opener), std::move(route), front))) {
    ORVEX_LOG_WARN(kLogTarget, "browser: could not open {} from a page: nothing runs background work", url);
  }
  return false;
}

std::optional<Key> key_of(std::string_view chord) {
  using K = Key::Kind;
  if (chord == "ctrl+t") return Key{K::New};
  if (chord == "ctrl+w") return Key{K::Close};
  if (chord == "ctrl+tab") return Key{K::Step, 1};
  if (chord == "ctrl+shift+tab") return Key{K::Step, -1};
  if (chord == "ctrl+l") return Key{K::Address};
  if (chord == "cmd+s") return Key{K::Sidebar};
  if (chord == "ctrl+r") return Key{K::Reload};
  constexpr std::string_view kCtrl = "ctrl+";
  if (chord.starts_with(kCtrl)) {
    const std::string_view digits = chord.substr(kCtrl.size());
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size() && n >= 1 && n <= 9) {
      return Key{K::Index, 0, n - 1};
    }
  }
  return std::nullopt;
}

bool key_taken(const Key& key, std::size_t members) {
  switch (key.kind) {
    case Key::Kind::New:
      return members < kTabLimit;
    case Key::Kind::Close:
    case Key::Kind::Step:
      return members >= 2;
    case Key::Kind::Index:
      return members >= 2 && key.index < members;
    case Key::Kind::Address:
    case Key::Kind::Sidebar:
    case Key::Kind::Reload:
      break;
  }
  return true;
}

bool claims_before_keymap(Host& host, std::string_view chord) {
  const std::optional<Key> key = key_of(orvex_desktop_chrome::keymap::normalise(chord));
  return key && key->kind == Key::Kind::Sidebar && on_key(host, chord);
}

bool on_key(Host& host, std::string_view chord) {
  const std::optional<Key> key = key_of(orvex_desktop_chrome::keymap::normalise(chord));
  if (!key) return false;
  const std::optional<std::string> holder = registry::keyboard_window(host);
  if (!holder) return false;
  WindowInfo window;
  {
    auto state = wapi::win_state(host);
    if (!state) return false;
    const WindowInfo* top = top_level_record(*state, *holder);
    if (top == nullptr || top->kind != WindowKind::Browser) return false;
    window = *top;
  }
  if (!key_taken(*key, regtabs::tabs_of(window).size())) return false;
  std::shared_ptr<Host> held = host.arc();
  if (held == nullptr) return false;
  const std::string window_id = window.id;
  if (!detach(run_key(std::move(held), *key, std::move(window)))) {
    // Nothing can act on it: the key goes on to the window's own handling.
    ORVEX_LOG_WARN(kLogTarget, "browser: {} in {}: nothing runs background work", debug_form(*key), window_id);
    return false;
  }
  return true;
}

orvex_engine::Task<Result<Value>> new_tab(Host& host, std::string id) {
  auto w = registry::find_window(host, regtabs::top_level_id(host, id));
  if (!w) co_return std::unexpected(w.error());
  const std::string after = w->active_tab.value_or(w->id);
  auto opened = open(host, w->id, kBlank, after, true, "newTab");
  if (!opened) co_return std::unexpected(opened.error());
  orvex_engine::Task<Result<Value>> focusing = focus_address(host, w->id);
  co_return co_await std::move(focusing);
}

orvex_engine::Task<Result<Value>> focus_address(Host& host, std::string id) {
  bool docked = false;
  {
    auto both = sidebar::lock(host);
    if (!both) co_return std::unexpected(both.error());
    const WindowInfo* record = both->state->find(id);
    docked = record != nullptr && sidebar::docked(*both->sidebars, *record);
  }
  if (!docked) sidebar::reveal(host, id);
  const std::string label = registry::frame_label(id);
  std::shared_ptr<orvex_native_views::NativeViews> views = host.app() != nullptr ? wapi::views(host) : nullptr;
  if (views == nullptr || !views->has(label)) {
    co_return std::unexpected(ApiError(not_found, id + " has no frame"));
  }
  views->focus(label);
  orvex_engine::Task<orvex_native_views::EvalAnswer> evaluating =
      views->evaluate(label, std::string(kFocusAddressScript), std::nullopt, orvex_native_views::Gesture::With);
  orvex_native_views::EvalAnswer answer = co_await std::move(evaluating);
  if (!answer) co_return std::unexpected(ApiError(internal, "the frame of " + id + " gave no answer"));
  if (!*answer) co_return std::unexpected(ApiError(internal, answer->error().message));
  co_return Value();
}

std::size_t background_running() { return RUNNING.load(); }

void restore_title(Host& host, std::string_view tab_id, const std::optional<std::string>& title) {
  if (!title || orvex_text::trim(*title).empty()) return;
  auto state = wapi::win_state(host);
  if (!state) return;
  state->page_titles[std::string(tab_id)].title = *title;
}

}  // namespace orvex_tabs::windows::tabs::browser
