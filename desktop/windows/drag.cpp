#include "desktop/windows/drag.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "desktop/windows/api.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/tabs.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"

namespace orvex_windows::windows {

namespace {

// A click band: where in a window (offsets from its top, and its left part `width` wide) a click
// reaches the view `label`.
struct Band {
  std::string_view part;
  const std::string* label;
  double top = 0;
  double bottom = 0;
  double width = 0;
  double left = 0;  // from the window's left edge
};

constexpr double kMinBand = 4;
constexpr double kEdgeMargin = 2;
constexpr double kFrameBand = 30;
constexpr double kSidebarFrameBand = 44;
constexpr double kSidebarWidth = 232;
constexpr double kContentMinWidth = 300;
constexpr double kContentMinHeight = 200;

// The fractions (2k + 1) / 18 for k = 0 … 8, across and down a band.
constexpr std::array<double, 9> kSamples = [] {
  std::array<double, 9> samples{};
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<double>(2 * k + 1) / 18;
  return samples;
}();

bool holds(const WindowRect& r, double x, double y) {
  return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

// Whether the point lies within the margin of the rectangle's border, inside or out.
bool near_border(const WindowRect& r, double x, double y) {
  const bool in_grown = r.x - kEdgeMargin <= x && x <= r.x + r.width + kEdgeMargin && r.y - kEdgeMargin <= y &&
                        y <= r.y + r.height + kEdgeMargin;
  const bool in_shrunk = r.x + kEdgeMargin < x && x < r.x + r.width - kEdgeMargin && r.y + kEdgeMargin < y &&
                         y < r.y + r.height - kEdgeMargin;
  return in_grown && !in_shrunk;
}

const ShownWindow* frontmost_at(const std::vector<ShownWindow>& shown, double x, double y) {
  for (const ShownWindow& w : shown) {
    if (holds(w.rect, x, y)) return &w;
  }
  return nullptr;
}

// What the bands of one window need from its record, read under the registry lock.
struct Looked {
  WindowKind kind = WindowKind::Browser;
  bool found = false;
  bool docked = false;
};

}  // namespace

std::optional<std::string> window_at_point(Host& host, double x, double y) {
  return front_window_where(host, [x, y](const WindowRect& r) { return holds(r, x, y); });
}

std::vector<ClickTarget> click_targets(Host& host) {
  {
    auto state = api::win_state(host);
    if (!state || state->launcher_open || state->create_open || state->expose) return {};
  }
  const std::vector<ShownWindow> shown = windows_front_to_back(host);

  std::vector<Looked> looked(shown.size());
  {
    auto state = api::win_state(host);
    if (state) {
      for (std::size_t i = 0; i < shown.size(); ++i) {
        const WindowInfo* record = state->find(shown[i].id);
        if (record == nullptr) continue;
        looked[i].found = true;
        looked[i].kind = record->kind;
        const WindowRect& r = shown[i].rect;
        if (record->kind == WindowKind::Browser && r.width >= kContentMinWidth && r.height >= kContentMinHeight) {
          // The tab sidebar's state is the tab subsystem's; it answers with the registry locked.
          looked[i].docked = tabs::sidebar::docked(host, *record);
        }
      }
    }
  }

  std::vector<ClickTarget> targets;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (!looked[i].found) continue;
    const ShownWindow& window = shown[i];
    const WindowRect& r = window.rect;
    const WindowKind kind = looked[i].kind;
    const bool own_content = has_content_view(kind) && r.width >= kContentMinWidth && r.height >= kContentMinHeight;
    const bool sidebar = own_content && kind == WindowKind::Browser && looked[i].docked;
    const double frame_height = own_content ? (sidebar ? kSidebarFrameBand : 0) : kFrameBand;
    const std::string frame = frame_label(window.id);
    const std::string content = own_content ? content_label(window.id) : frame;

    // A docked sidebar is drawn by the frame down the window's whole left side; the page is drawn
    // to its right.
    const double page_left = sidebar ? std::min(kSidebarWidth, r.width) : 0;
    const Band bands[] = {
        {"frame", &frame, 0, frame_height, sidebar ? std::min(kSidebarWidth, r.width) : r.width},
        {"content", &content, kind == WindowKind::Browser ? 0 : frame_height, r.height, r.width - page_left, page_left},
    };
    for (const Band& band : bands) {
      if (band.bottom - band.top < kMinBand) continue;
      bool placed = false;
      for (double fy : kSamples) {
        for (double fx : kSamples) {
          const double x = r.x + band.left + band.width * fx;
          const double y = r.y + band.top + (band.bottom - band.top) * fy;
          const ShownWindow* front = frontmost_at(shown, x, y);
          if (front != &window) continue;
          const bool clear = std::none_of(shown.begin(), shown.end(), [&](const ShownWindow& other) {
            return &other != &window && near_border(other.rect, x, y);
          });
          if (!clear) continue;
          targets.push_back(ClickTarget{window.id, *band.label, std::string(band.part), x, y});
          placed = true;
          break;
        }
        if (placed) break;
      }
    }
  }
  return targets;
}

namespace content_click {

std::vector<std::string> newly_claimed(const std::vector<std::string>& previous,
                                       const std::vector<std::string>& current) {
  std::vector<std::string> claimed;
  for (const std::string& label : current) {
    if (std::find(previous.begin(), previous.end(), label) == previous.end()) claimed.push_back(label);
  }
  return claimed;
}

}  // namespace content_click

namespace drag {

namespace {

constexpr std::chrono::milliseconds kPoll{8};
// Polls in a row without a readable pointer after which the drag ends (about two seconds).
constexpr std::size_t kUnreadLimit = 250;

// Set while a drag follows the pointer.
std::atomic<bool> DRAGGING{false};

// Held by the drag task: the flag clears when the task ends, also when it is freed unfinished (its
// engine shut down), so that a later drag can start.
class Dragging {
 public:
  Dragging() = default;
  Dragging(Dragging&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  Dragging(const Dragging&) = delete;
  Dragging& operator=(const Dragging&) = delete;
  Dragging& operator=(Dragging&&) = delete;
  ~Dragging() {
    if (held_) DRAGGING.store(false);
  }

 private:
  bool held_ = true;
};

struct Start {
  double x = 0;
  double y = 0;
  orvex_native_views::Point pointer;
};

orvex_engine::Task<void> follow(Dragging held, std::shared_ptr<Host> host,
                                std::shared_ptr<orvex_native_views::MainWindow> window, std::string id, Start start) {
  (void)held;
  WindowRegistry* registry = api::win(*host);
  if (registry == nullptr) co_return;
  // The host keeps the registry, and with it the clock, while this task holds the host.
  const orvex_clock::Clock& clock = registry->clock();
  double last_x = start.x;
  double last_y = start.y;
  std::size_t unread = 0;
  for (;;) {
    // Reading the pointer waits for the main thread (up to its limit): off the engine's workers.
    auto read = [window] { return window->pointer(); };
    const std::optional<orvex_native_views::Pointer> pointer = co_await orvex_engine::blocking(std::move(read));
    if (!pointer) {
      // A busy main thread may not answer in time: the button may still be held, so the drag goes
      // on, until the pointer stays unreadable for so long that the layer must be gone.
      if (++unread >= kUnreadLimit) co_return;
      co_await orvex_engine::sleep_until(clock, clock.steady_now() + kPoll);
      continue;
    }
    unread = 0;
    if (!pointer->primary_down) co_return;
    const double x = start.x + (pointer->at.x - start.pointer.x);
    // Screen and canvas y both grow downwards; the window never goes above the canvas.
    const double y = std::max(start.y + (pointer->at.y - start.pointer.y), 0.0);
    if (x != last_x || y != last_y) {
      // A failed move (the window closed meanwhile) leaves the drag to end with the button.
      (void)move_window_with(*host, id, false, x, y);
      last_x = x;
      last_y = y;
    }
    co_await orvex_engine::sleep_until(clock, clock.steady_now() + kPoll);
  }
}

}  // namespace

std::expected<void, ApiError> start(Host& host, std::string_view window_id) {
  std::expected<WindowInfo, ApiError> found = find_window(host, window_id);
  if (!found) return std::unexpected(std::move(found).error());
  const std::optional<WindowRect> shown = displayed_rect(host, window_id);
  if (!shown) return std::unexpected(ApiError("not_found", "no window " + std::string(window_id)));

  std::shared_ptr<orvex_native_views::MainWindow> window = api::main_window(host);
  if (window == nullptr) {
    return std::unexpected(ApiError("unavailable", "There is no main window to drag the window in."));
  }
  const std::optional<orvex_native_views::Pointer> pointer = window->pointer();
  if (!pointer) return std::unexpected(ApiError("unavailable", "The pointer's position cannot be read."));
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    return std::unexpected(ApiError("unavailable", "There is no engine to follow the pointer on."));
  }
  std::shared_ptr<Host> host_held = host.arc();
  if (!host_held) return std::unexpected(ApiError("unavailable", "The program is shutting down."));

  if (DRAGGING.exchange(true)) return {};
  Dragging held;
  Start from{shown->x, shown->y, pointer->at};
  // Detached: the drag ends by itself when the primary button is up.
  orvex_engine::JoinHandle<void> task = orvex_engine::spawn(
      *engine, follow(std::move(held), std::move(host_held), std::move(window), std::string(window_id), from));
  return {};
}

bool dragging() { return DRAGGING.load(); }

}  // namespace drag

}  // namespace orvex_windows::windows
