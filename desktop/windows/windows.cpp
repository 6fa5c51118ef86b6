#include "desktop/windows/windows.h"

#include <algorithm>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/windows/api.h"
#include "libs/platform/engine/main_queue.h"

namespace orvex_windows::windows {

namespace {
std::string prefixed(std::string_view prefix, std::string_view id) {
  std::string label;
  label.reserve(prefix.size() + id.size());
  label.append(prefix).append(id);
  return label;
}
}  // namespace

std::string frame_label(std::string_view id) { return prefixed(kFramePrefix, id); }
std::string content_label(std::string_view id) { return prefixed(kContentPrefix, id); }

WindowInfo* WindowState::find(std::string_view id) {
  for (WindowInfo& w : windows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

const WindowInfo* WindowState::find(std::string_view id) const {
  for (const WindowInfo& w : windows) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

std::optional<PageTitle> WindowState::page_title_of(std::string_view id) const {
  if (auto it = page_titles.find(id); it != page_titles.end()) return it->second;
  return std::nullopt;
}

std::optional<orvex_json::Value> WindowState::tab_restore_of(std::string_view id) const {
  if (auto it = tab_restores.find(id); it != tab_restores.end()) return it->second;
  return std::nullopt;
}

std::optional<WindowRect> WindowState::gadget_normal(std::string_view id) const {
  if (auto it = gadget_normals.find(id); it != gadget_normals.end()) return it->second;
  return std::nullopt;
}

namespace state_push {

Coalescer::Answer Coalescer::request(orvex_clock::SteadyTime now) {
  const std::lock_guard lock(mu_);
  if (pending_) return {Decision::AlreadyScheduled, {}};
  if (!last_ || now - *last_ >= kInterval) {
    last_ = now;
    return {Decision::SendNow, {}};
  }
  pending_ = true;
  return {Decision::SendAfter, std::chrono::duration_cast<std::chrono::nanoseconds>(kInterval - (now - *last_))};
}

void Coalescer::begin_delayed(orvex_clock::SteadyTime now) {
  const std::lock_guard lock(mu_);
  pending_ = false;
  last_ = now;
}

}  // namespace state_push

WindowRegistry::WindowRegistry(std::shared_ptr<const orvex_clock::Clock> clock, orvex_engine::MainQueue* main_queue)
    : clock_(clock ? std::move(clock) : std::make_shared<orvex_clock::SystemClock>()),
      main_queue_(main_queue != nullptr ? main_queue : &orvex_engine::MainQueue::global()) {}

namespace coalesce {

namespace {

// Clears the slot's flag when the queued run starts, or when the run is dropped without running
// (its queue gone): a run that never comes must not hold every later request back.
class Armed {
 public:
  explicit Armed(std::atomic<bool>& flag) : flag_(&flag) {}
  Armed(Armed&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  Armed& operator=(Armed&&) = delete;
  ~Armed() { disarm(); }
  void disarm() {
    if (flag_ != nullptr) std::exchange(flag_, nullptr)->store(false);
  }

 private:
  std::atomic<bool>* flag_;
};

}  // namespace

bool Coalesced::request(orvex_engine::MainQueue& queue, std::function<void()> job) {
  if (pending_.exchange(true)) return false;
  // std::function needs a copyable target: the run's state is shared, and cleared once.
  auto armed = std::make_shared<Armed>(pending_);
  const bool posted = queue.post([armed, job = std::move(job)] {
    armed->disarm();
    job();
  });
  if (!posted) armed->disarm();
  return posted;
}

}  // namespace coalesce

// ---- lookups ----

namespace {

using orvex_host::host::Host;

std::optional<std::string> active_workspace(Host& host) {
  return host.settings().read([](const auto& s) { return s.active_workspace; });
}

// The record the person sees for `id`: a tab's host, else itself; null when either is missing.
const WindowInfo* as_shown(const WindowState& state, std::string_view id) {
  const WindowInfo* w = state.find(id);
  if (w == nullptr || !w->host_id) return w;
  return state.find(*w->host_id);
}

}  // namespace

std::expected<WindowInfo, ApiError> find_window(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  if (!state) return std::unexpected(api::no_registry());
  if (const WindowInfo* w = state->find(id)) return *w;
  return std::unexpected(ApiError("not_found", "no window " + std::string(id)));
}

std::expected<void, ApiError> with_window(Host& host, std::string_view id, const WindowRect& rect) {
  auto state = api::win_state(host);
  if (!state) return std::unexpected(api::no_registry());
  WindowInfo* w = state->find(id);
  if (w == nullptr) return std::unexpected(ApiError("not_found", "no window " + std::string(id)));
  w->rect = rect;
  return {};
}

std::optional<std::string> first_window_of_kind(Host& host, WindowKind kind) {
  auto state = api::win_state(host);
  if (!state) return std::nullopt;
  for (const WindowInfo& w : state->windows) {
    if (w.kind == kind) return w.id;
  }
  return std::nullopt;
}

std::optional<std::string> focused_window_id(Host& host) {
  auto state = api::win_state(host);
  if (!state) return std::nullopt;
  return state->focused;
}

std::uint8_t kind_of(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  if (!state) return kNoSuchWindow;
  const WindowInfo* w = state->find(id);
  return w == nullptr ? kNoSuchWindow : kind_value(w->kind);
}

std::optional<std::string> workspace_of_window(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  if (!state) return std::nullopt;
  const WindowInfo* w = as_shown(*state, id);
  return w == nullptr ? std::nullopt : w->workspace_id;
}

bool in_active_workspace(Host& host, std::string_view id) {
  const std::optional<std::string> active = active_workspace(host);
  auto state = api::win_state(host);
  if (!state) return false;
  const WindowInfo* own = state->find(id);
  if (own == nullptr) return false;
  const WindowInfo* w = as_shown(*state, id);
  if (w == nullptr) return false;
  return w->shown_in(active ? std::optional<std::string_view>(*active) : std::nullopt);
}

std::vector<std::string> app_windows(Host& host) {
  std::vector<std::string> ids;
  auto state = api::win_state(host);
  if (!state) return ids;
  for (const WindowInfo& w : state->windows) {
    if (w.kind == WindowKind::App) ids.push_back(w.id);
  }
  return ids;
}

std::vector<std::string> windows_of_app(Host& host, std::string_view app_id) {
  std::vector<std::string> ids;
  auto state = api::win_state(host);
  if (!state) return ids;
  for (const WindowInfo& w : state->windows) {
    if (w.app_id && *w.app_id == app_id) ids.push_back(w.id);
  }
  return ids;
}

std::vector<std::string> content_webview_labels(Host& host) {
  std::vector<std::string> labels;
  auto state = api::win_state(host);
  if (!state) return labels;
  for (const WindowInfo& w : state->windows) {
    if (has_content_view(w.kind)) labels.push_back(content_label(w.id));
  }
  return labels;
}

}  // namespace orvex_windows::windows
