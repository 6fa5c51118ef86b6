// The window registry: the one source of truth about the workbench's windows.
//
// Every window is a frame web view ("wm-frame-<id>") and, for browser, PDF and package windows, a
// content web view ("wm-content-<id>") inside the one main window. The registry keeps their
// `WindowInfo` records in opening order, with every piece of window-manager state that changes
// together with that list (focus, keyboard target, panel flags, per-window side maps), behind one
// mutex. It is made once at start-up, kept by the core as typed state and found from anywhere
// through the host (`orvex_windows::api`).
//
// The state lock is held only for short reads and updates: never while a web view is made, a
// main-thread job is awaited, a state push runs or a window-leaves operation is called (except the
// seven the seam names). Debug builds check its order against the canvas locks (lock_rank.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "desktop/shared/chrome/rect.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "desktop/windows/lock_rank.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_engine {
class MainQueue;
}
namespace orvex_host::host {
class Host;
}
namespace orvex_windows::egress_proxy {
class EgressProxy;
}

namespace orvex_windows::windows {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_wm_types::error::ApiError;

// A window's kind as one byte, 0 to 9 in the order of `WindowKind`; 10 is "no such window".
inline constexpr std::uint8_t kNoSuchWindow = 10;
inline constexpr std::uint8_t kind_value(WindowKind kind) noexcept { return static_cast<std::uint8_t>(kind); }
// Browser, PDF and package windows have a content web view; the others draw in their frame.
inline constexpr bool has_content_view(WindowKind kind) noexcept {
  return kind == WindowKind::Browser || kind == WindowKind::Pdf || kind == WindowKind::App;
}

inline constexpr std::string_view kFramePrefix = "wm-frame-";
inline constexpr std::string_view kContentPrefix = "wm-content-";
// "wm-frame-" and the id; "wm-content-" and the id.
std::string frame_label(std::string_view id);
std::string content_label(std::string_view id);

// Page information a page reported (kept by the tab subsystem): its title (empty: none), address,
// icon, and whether it holds unsaved changes (the flag that guards closing it).
struct PageTitle {
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> icon = std::nullopt;
  bool dirty = false;
  friend bool operator==(const PageTitle&, const PageTitle&) = default;
};

// The task shelf beside the pill.
struct TaskArea {
  std::uint16_t height = 0;
  bool present = false;
  friend bool operator==(const TaskArea&, const TaskArea&) = default;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using IdMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
using IdSet = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// All window-manager state that changes with the window list. Read and written under the
// registry's lock only.
struct WindowState {
  std::vector<WindowInfo> windows;      // opening order; top-level windows and tabs alike
  std::vector<std::string> claimed_labels;  // content labels holding the keyboard at the last click poll
  std::optional<std::string> focused;
  std::optional<std::string> keyboard_target;  // label of the view that should hold the keyboard
  std::uint64_t window_counter = 0;            // windows opened this run; the next is "p<count+1>"
  std::int32_t top_z = 0;                      // highest stacking value handed out
  IdSet created;                               // web views built or being built
  IdSet set_aside;                             // web views deferred until first use
  std::optional<std::vector<std::string>> restore_hold;  // present while a session restore holds
  IdSet maximized;
  // Browser windows that agents, packages or the command port opened without owning them: their
  // navigations pass the same policy as an agent's own windows.
  IdSet policed;
  IdMap<WindowRect> restore_rects;   // where a maximised window returns to
  IdMap<WindowRect> gadget_normals;  // where a window folded into a card unfolds to
  IdMap<std::pair<double, double>> min_sizes;  // a package window's smallest size
  IdMap<std::string> private_stores;           // private data-store key of a private window
  IdMap<std::vector<std::string>> refused_downloads;
  IdMap<orvex_json::Value> tab_restores;
  IdMap<PageTitle> page_titles;
  IdMap<std::string> last_focused_by_app;  // package id → its window that last had focus
  IdMap<std::uint64_t> tab_marks;
  std::uint64_t tab_clock = 0;
  std::optional<double> brief_width;
  double pill_width = 0;  // 34 compact … 200 expanded while it animates; 0 not yet set
  std::uint8_t pill_shape = 0;  // 0 compact, 1 expanded
  double textbar_height = 0;
  TaskArea task_area;
  bool console_open = false;
  bool console_fullscreen = false;
  bool sidebar_docked = false;
  bool inbox_open = false;
  bool brief_closed = false;  // so the rail starts open
  bool brief_item = false;
  bool brief_placed = false;
  bool launcher_open = false;
  bool create_open = false;
  bool expose = false;
  bool palette_open = false;
  bool fullscreen = false;
  bool pill_hovered = false;
  bool textbar_open = false;

  // The record with exactly this id, or null (first match in list order).
  WindowInfo* find(std::string_view id);
  const WindowInfo* find(std::string_view id) const;

  std::optional<PageTitle> page_title_of(std::string_view id) const;
  std::optional<orvex_json::Value> tab_restore_of(std::string_view id) const;
  std::optional<WindowRect> gadget_normal(std::string_view id) const;
};

namespace state_push {

// The rate limiter of UI state pushes: at most one every 50 ms, requests in between folded into
// one delayed push.
class Coalescer {
 public:
  enum class Decision : std::uint8_t { SendNow, AlreadyScheduled, SendAfter };
  struct Answer {
    Decision decision = Decision::SendNow;
    std::chrono::nanoseconds delay{0};  // for SendAfter
  };
  static constexpr std::chrono::milliseconds kInterval{50};

  Answer request(orvex_clock::SteadyTime now);
  // The delayed push begins: nothing pending, `last` is now.
  void begin_delayed(orvex_clock::SteadyTime now);

  // Held for the whole of one send, so that two sends never interleave.
  std::mutex& send_lock() noexcept { return send_mu_; }

 private:
  std::mutex send_mu_;
  std::mutex mu_;
  std::optional<orvex_clock::SteadyTime> last_;  // guarded by mu_
  bool pending_ = false;                        // guarded by mu_
};

}  // namespace state_push

// The registry's state, locked; empty when there is no registry. Released when dropped.
class StateLock {
 public:
  StateLock() = default;
  StateLock(lock_rank::RankedMutex& mu, WindowState& state) : lock_(mu), state_(&state) {}

  explicit operator bool() const noexcept { return state_ != nullptr; }
  WindowState* operator->() const noexcept { return state_; }
  WindowState& operator*() const noexcept { return *state_; }

 private:
  std::unique_lock<lock_rank::RankedMutex> lock_;
  WindowState* state_ = nullptr;
};

class WindowRegistry {
 public:
  // Every field at its default. The clock times pushes, slides, glides and drags; the queue is the
  // main thread's (the process's when null).
  explicit WindowRegistry(std::shared_ptr<const orvex_clock::Clock> clock = nullptr,
                          orvex_engine::MainQueue* main_queue = nullptr);
  static std::shared_ptr<WindowRegistry> create(std::shared_ptr<const orvex_clock::Clock> clock = nullptr,
                                                orvex_engine::MainQueue* main_queue = nullptr) {
    return std::make_shared<WindowRegistry>(std::move(clock), main_queue);
  }
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  StateLock lock() { return StateLock(mu_, state_); }

  // Owner word ("agent:<name>" or a package window's id) → the windows it owns.
  std::mutex& owners_lock() noexcept { return owners_mu_; }
  IdMap<IdSet>& owners() noexcept { return owners_; }  // guarded by owners_lock()

  // The egress proxy of the private windows agents own, started by the first of them.
  std::mutex& egress_lock() noexcept { return egress_mu_; }
  std::shared_ptr<egress_proxy::EgressProxy>& egress() noexcept { return egress_; }  // guarded by egress_lock()

  state_push::Coalescer& push_coalescer() noexcept { return coalescer_; }
  std::uint64_t next_shot_seq() noexcept { return shot_seq_.fetch_add(1); }

  const orvex_clock::Clock& clock() const noexcept { return *clock_; }
  const std::shared_ptr<const orvex_clock::Clock>& clock_handle() const noexcept { return clock_; }
  orvex_engine::MainQueue& main_queue() const noexcept { return *main_queue_; }

 private:
  std::shared_ptr<const orvex_clock::Clock> clock_;
  orvex_engine::MainQueue* main_queue_;
  std::mutex owners_mu_;
  IdMap<IdSet> owners_;
  std::mutex egress_mu_;
  std::shared_ptr<egress_proxy::EgressProxy> egress_;
  lock_rank::RankedMutex mu_{lock_rank::kRegistry, "the window registry's state"};
  WindowState state_;
  state_push::Coalescer coalescer_;
  std::atomic<std::uint64_t> shot_seq_{0};
};

namespace coalesce {

// A one-flag request slot that folds repeated requests for main-thread work into one queued run.
class Coalesced {
 public:
  // Queues `job` on the main queue unless a run is queued already (then the job is dropped and the
  // answer is false: the queued run does the work). The queued run clears the flag, then runs the
  // job, so a request made while it runs queues another. A refused post clears the flag: false.
  bool request(orvex_engine::MainQueue& queue, std::function<void()> job);
  bool pending() const noexcept { return pending_.load(); }

 private:
  // The queued run reaches the slot: a slot lives as long as whatever posts through it (the
  // process, for the static slots).
  std::atomic<bool> pending_{false};
};

}  // namespace coalesce

// ---- lookups (host first; each takes the state lock briefly) ----

// A copy of the window's record; "not_found" "no window <id>"; the registry's error without one.
std::expected<WindowInfo, ApiError> find_window(orvex_host::host::Host& host, std::string_view id);
// Sets the window's stored rectangle and nothing else.
std::expected<void, ApiError> with_window(orvex_host::host::Host& host, std::string_view id, const WindowRect& rect);
std::optional<std::string> first_window_of_kind(orvex_host::host::Host& host, WindowKind kind);
std::optional<std::string> focused_window_id(orvex_host::host::Host& host);
// The window's kind value, or `kNoSuchWindow`.
std::uint8_t kind_of(orvex_host::host::Host& host, std::string_view id);
// The window's workspace; a tab answers its host's (none when the host is gone).
std::optional<std::string> workspace_of_window(orvex_host::host::Host& host, std::string_view id);
// Whether the window (a tab: its host) shows in the settings' active workspace.
bool in_active_workspace(orvex_host::host::Host& host, std::string_view id);
std::vector<std::string> app_windows(orvex_host::host::Host& host);
std::vector<std::string> windows_of_app(orvex_host::host::Host& host, std::string_view app_id);
// The content label of every browser, PDF and package window, list order.
std::vector<std::string> content_webview_labels(orvex_host::host::Host& host);

}  // namespace orvex_windows::windows
