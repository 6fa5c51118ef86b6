#include "desktop/windows/canvas.h"
#include "desktop/windows/task_count.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <vector>

#include "desktop/native-views/ui_pages.h"
#include "desktop/shared/chrome/geometry.h"
#include "desktop/windows/api.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/panels.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/tabs.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"

namespace orvex_windows::windows {

namespace {

using lock_rank::RankedMutex;

// The process-wide canvas values, each behind its own mutex. The ranks give the one order in which
// they may be taken with the registry's lock (lock_rank.h); the slide and the applied insets are
// never held together.
RankedMutex INNER_SIZE_MU{lock_rank::kSizes, "the canvas inner size"};
std::optional<std::pair<double, double>> INNER_SIZE;  // guarded by INNER_SIZE_MU
RankedMutex CONSOLE_HEIGHT_MU{lock_rank::kSizes, "the console height fraction"};
std::optional<double> CONSOLE_HEIGHT;  // guarded by CONSOLE_HEIGHT_MU
RankedMutex APPLIED_INSETS_MU{lock_rank::kCanvas, "the applied insets"};
std::optional<Insets> APPLIED_INSETS;  // guarded by APPLIED_INSETS_MU
RankedMutex CANVAS_SLIDE_MU{lock_rank::kCanvas, "the canvas slide"};
std::optional<CanvasSlide> CANVAS_SLIDE;  // guarded by CANVAS_SLIDE_MU
std::atomic<std::uint64_t> SLIDE_GEN{0};
std::atomic<std::size_t> SLIDES{0};


void store_applied(const Insets& insets) {
  std::lock_guard lock(APPLIED_INSETS_MU);
  APPLIED_INSETS = insets;
}

// Sets the slide's frame while the slide of generation `gen` is still the current one: checked
// under the slide's lock, so a superseded slide never overwrites its successor.
bool store_slide_of(std::uint64_t gen, const CanvasSlide& slide) {
  std::lock_guard lock(CANVAS_SLIDE_MU);
  if (SLIDE_GEN.load() != gen) return false;
  CANVAS_SLIDE = slide;
  return true;
}

bool clear_slide_of(std::uint64_t gen) {
  std::lock_guard lock(CANVAS_SLIDE_MU);
  if (SLIDE_GEN.load() != gen) return false;
  CANVAS_SLIDE.reset();
  return true;
}

void apply_all(Host& host) {
  for (const std::string& id : tabs::top_level_ids(host)) apply_geometry(host, id);
}

// The main window's inner size in points, or none when it cannot tell.
std::optional<std::pair<double, double>> asked_inner_size(Host& host) {
  std::shared_ptr<orvex_native_views::MainWindow> window = api::main_window(host);
  if (window == nullptr) return std::nullopt;
  const std::optional<double> scale = window->scale_factor();
  if (!scale) return std::nullopt;
  const std::optional<orvex_native_views::Size> size = window->inner_size_physical();
  if (!size) return std::nullopt;
  return std::pair{size->width / *scale, size->height / *scale};
}

// Clears the slide it belongs to when the slide task goes without finishing (an engine that stopped,
// or refused the task): a slide left standing would keep the canvas at its old layout.
class SlideEnd {
 public:
  explicit SlideEnd(std::uint64_t gen) noexcept : gen_(gen) {}
  SlideEnd(SlideEnd&& other) noexcept : gen_(std::exchange(other.gen_, 0)) {}
  SlideEnd(const SlideEnd&) = delete;
  SlideEnd& operator=(const SlideEnd&) = delete;
  SlideEnd& operator=(SlideEnd&&) = delete;
  ~SlideEnd() {
    if (gen_ != 0) clear_slide_of(gen_);
  }

 private:
  std::uint64_t gen_;  // 0: nothing to clear
};

orvex_engine::Task<void> slide_panels(TaskCount count, SlideEnd end, Insets start, Insets target, std::shared_ptr<Host> host,
                                      std::uint64_t gen, orvex_clock::SteadyTime began,
                                      std::chrono::milliseconds duration) {
  (void)count;
  (void)end;
  WindowRegistry* registry = api::win(*host);
  if (registry == nullptr) co_return;
  // The host keeps the registry, and with it the clock, while this task holds the host.
  const orvex_clock::Clock& clock = registry->clock();
  const double seconds = std::chrono::duration<double>(duration).count();
  while (SLIDE_GEN.load() == gen) {
    const double elapsed = std::chrono::duration<double>(clock.steady_now() - began).count();
    const double p = std::min(elapsed / seconds, 1.0);
    if (!store_slide_of(gen, CanvasSlide{start, canvas::ease_out(p), target})) co_return;
    apply_all(*host);
    if (p >= 1) {
      if (clear_slide_of(gen)) apply_all(*host);
      co_return;
    }
    co_await orvex_engine::sleep_until(clock, clock.steady_now() + canvas::kSlideFrame);
  }
}

}  // namespace

namespace canvas {

FreeArea free_area(const Insets& insets, double w, double h) {
  const double s = insets.sidebar;
  const double r = insets.brief + insets.inbox;
  const double c = insets.console;
  const double gap = (s > 0 || r > 0 || c > 0) ? kGap : 0;
  FreeArea area;
  area.left = s > 0 ? s : gap;
  area.top = c + gap;
  area.right = r > 0 ? w - r : w - gap;
  area.bottom = h - gap;
  return area;
}

WindowRect display_rect(const WindowRect& stored, const Insets& insets, double w, double h) {
  const FreeArea area = free_area(insets, w, h);
  const double fw = area.width();
  const double fh = area.height();
  // The centre at the same relative place: free size × (centre / canvas size), multiplied before
  // dividing so that a canvas with every panel closed shows a stored rectangle exactly as stored.
  const double cx = (stored.x + stored.width / 2) * fw / std::max(w, 1.0);
  const double cy = (stored.y + stored.height / 2) * fh / std::max(h, 1.0);
  const WindowRect candidate{cx - stored.width / 2, cy - stored.height / 2, stored.width, stored.height};
  WindowRect fitted =
      orvex_desktop_chrome::layout::fit_rect(candidate, std::max(fw, 1.0), std::max(fh, 1.0));
  fitted.x += area.left;
  fitted.y += area.top;
  return fitted;
}

std::pair<double, double> stored_origin(double x, double y, double rw, double rh, const Insets& insets, double w,
                                        double h) {
  const FreeArea area = free_area(insets, w, h);
  const double sx = (x + rw / 2 - area.left) * std::max(w, 1.0) / std::max(area.width(), 1.0) - rw / 2;
  const double sy = (y + rh / 2 - area.top) * std::max(h, 1.0) / std::max(area.height(), 1.0) - rh / 2;
  return {sx, sy};
}

double brief_width(std::optional<double> stored, double canvas_width) {
  const double cap = std::clamp(canvas_width / 3, kBriefMin, kBriefCapMax);
  double width = stored.value_or(kBriefDefault);
  if (width < kBriefMin) width = kBriefMin;
  if (width > cap) width = cap;
  return width;
}

double console_height(double h, std::optional<double> fraction, bool fullscreen) {
  const double height = std::max(h, 1.0);
  if (fullscreen) return height;
  return std::clamp(height * fraction.value_or(kConsoleFraction), std::min(height, kConsoleMin), height);
}

std::chrono::milliseconds slide_duration(const char* env_value) {
  if (env_value == nullptr) return kSlideDefault;
  std::string_view text(env_value);
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t ms = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (error != std::errc() || end != text.data() + text.size() || ms == 0 ||
      ms > static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max())) {
    return kSlideDefault;
  }
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

double ease_out(double p) { return 1 - std::pow(1 - p, 3); }

Insets interpolate(const CanvasSlide& slide) {
  const auto at = [&](double from, double to) { return from + (to - from) * slide.t; };
  return Insets{at(slide.from.sidebar, slide.to.sidebar), at(slide.from.brief, slide.to.brief),
                at(slide.from.inbox, slide.to.inbox), at(slide.from.console, slide.to.console)};
}

std::optional<std::pair<double, double>> inner_size_cached() {
  std::lock_guard lock(INNER_SIZE_MU);
  return INNER_SIZE;
}

void set_inner_size(double w, double h) {
  std::lock_guard lock(INNER_SIZE_MU);
  INNER_SIZE = std::pair{w, h};
}

std::optional<double> console_fraction() {
  std::lock_guard lock(CONSOLE_HEIGHT_MU);
  return CONSOLE_HEIGHT;
}

void set_console_fraction(double fraction) {
  std::lock_guard lock(CONSOLE_HEIGHT_MU);
  CONSOLE_HEIGHT = fraction;
}

std::optional<CanvasSlide> slide_now() {
  std::lock_guard lock(CANVAS_SLIDE_MU);
  return CANVAS_SLIDE;
}

std::optional<Insets> applied_insets() {
  std::lock_guard lock(APPLIED_INSETS_MU);
  return APPLIED_INSETS;
}

std::atomic<std::uint64_t>& slide_gen() { return SLIDE_GEN; }

std::size_t slides_running() { return SLIDES.load(); }

void cancel_slide() {
  std::lock_guard lock(CANVAS_SLIDE_MU);
  SLIDE_GEN.fetch_add(1);
  CANVAS_SLIDE.reset();
}

void reset_for_tests() {
  cancel_slide();
  {
    std::lock_guard lock(APPLIED_INSETS_MU);
    APPLIED_INSETS.reset();
  }
  {
    std::lock_guard lock(INNER_SIZE_MU);
    INNER_SIZE.reset();
  }
  std::lock_guard lock(CONSOLE_HEIGHT_MU);
  CONSOLE_HEIGHT.reset();
}

}  // namespace canvas

void remember_inner_size(Host& host) {
  if (const auto size = asked_inner_size(host)) canvas::set_inner_size(size->first, size->second);
}

std::optional<std::pair<double, double>> known_inner_size(Host& host) {
  if (const auto cached = canvas::inner_size_cached()) return cached;
  return asked_inner_size(host);
}

std::pair<double, double> window_inner_size(Host& host) {
  return known_inner_size(host).value_or(std::pair{canvas::kDefaultWidth, canvas::kDefaultHeight});
}

Insets settled_panels(Host& host) {
  bool sidebar = false;
  bool brief = false;
  bool inbox = false;
  bool console = false;
  std::optional<double> stored_brief;
  {
    auto state = api::win_state(host);
    if (!state) return Insets{};
    sidebar = state->sidebar_docked;
    brief = !state->brief_closed && state->brief_item;
    stored_brief = state->brief_width;
    inbox = state->inbox_open;
    console = state->console_open;
  }
  Insets insets;
  insets.sidebar = sidebar ? canvas::kSidebarWidth : 0;
  if (brief) insets.brief = canvas::brief_width(stored_brief, window_inner_size(host).first);
  insets.inbox = inbox ? canvas::kInboxWidth : 0;
  insets.console = console ? drawer_content_height(host) : 0;
  return insets;
}

CanvasSlide slide_or_settled(Host& host) {
  if (std::optional<CanvasSlide> slide = canvas::slide_now()) return *slide;
  const Insets settled = settled_panels(host);
  return CanvasSlide{settled, 1, settled};
}

Insets live_panels(Host& host) {
  if (const std::optional<CanvasSlide> slide = canvas::slide_now()) return canvas::interpolate(*slide);
  return settled_panels(host);
}

double drawer_content_height(Host& host) {
  bool fullscreen = false;
  {
    auto state = api::win_state(host);
    if (!state) return 0;
    fullscreen = state->console_fullscreen;
  }
  return canvas::console_height(window_inner_size(host).second, canvas::console_fraction(), fullscreen);
}

FreeArea live_canvas(Host& host) {
  const Insets live = live_panels(host);
  const auto [w, h] = window_inner_size(host);
  return canvas::free_area(live, w, h);
}

void insets_changed(Host& host) {
  refresh_brief_item(host);
  const Insets target = settled_panels(host);
  Insets current;
  if (const std::optional<CanvasSlide> slide = canvas::slide_now()) {
    current = canvas::interpolate(*slide);
  } else if (const std::optional<Insets> applied = canvas::applied_insets()) {
    current = *applied;
  } else {
    current = settled_panels(host);
  }
  place_brief(host);
  place_textbar(host);
  if (current == target) {
    store_applied(target);
    return;
  }
  retile(host);
  const std::optional<CanvasSlide> running = canvas::slide_now();
  const Insets start = running ? canvas::interpolate(*running) : current;
  store_applied(target);
  if (start == target) return;

  WindowRegistry* registry = api::win(host);
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(CANVAS_SLIDE_MU);
    gen = SLIDE_GEN.fetch_add(1) + 1;
    CANVAS_SLIDE = CanvasSlide{start, 0, target};
  }
  // The slide holds the host; none while the host is being torn down.
  std::shared_ptr<Host> held = registry != nullptr && engine != nullptr ? host.arc() : nullptr;
  if (!held) {
    // Nothing to time or run the slide on: the canvas goes straight to the new layout.
    if (clear_slide_of(gen)) apply_all(host);
    return;
  }
  const std::chrono::milliseconds duration = canvas::slide_duration(std::getenv("ORVEX_SLIDE_MS"));
  const orvex_clock::SteadyTime began = registry->clock().steady_now();
  TaskCount count(SLIDES);
  // Detached: the slide ends by itself at its end or at its first frame after a newer one began.
  orvex_engine::JoinHandle<void> slide = orvex_engine::spawn(
      *engine, slide_panels(std::move(count), SlideEnd(gen), start, target, std::move(held), gen, began, duration));
}

void relayout_all(Host& host) {
  refresh_brief_item(host);
  store_applied(settled_panels(host));
  place_brief(host);
  apply_all(host);
}

void retile_all(Host& host) { retile(host); }

orvex_json::Value viewport(Host& host) {
  const Insets insets = settled_panels(host);
  const auto [w, h] = window_inner_size(host);
  const FreeArea area = canvas::free_area(insets, w, h);
  bool fullscreen = false;
  if (auto state = api::win_state(host)) fullscreen = state->fullscreen;
  using orvex_json::Object;
  return orvex_json::Value(Object{
      {"x", area.left},
      {"y", area.top},
      {"width", std::max(area.width(), 0.0)},
      {"height", std::max(area.height(), 0.0)},
      {"insets", Object{{"left", area.left},
                        {"top", area.top},
                        {"right", std::max(w - area.right, 0.0)},
                        {"bottom", std::max(h - area.bottom, 0.0)},
                        {"sidebar", insets.sidebar},
                        {"brief", insets.brief},
                        {"inbox", insets.inbox},
                        {"console", insets.console},
                        {"chrome", 0}}},
      {"window", Object{{"width", w}, {"height", h}}},
      {"open", Object{{"sidebar", insets.sidebar > 0},
                      {"brief", insets.brief > 0},
                      {"inbox", insets.inbox > 0},
                      {"console", insets.console > 0},
                      {"fullscreen", fullscreen}}},
  });
}

std::expected<orvex_json::Value, ApiError> set_fullscreen(Host& host, bool on) {
  if (host.app() == nullptr) return std::unexpected(ApiError("internal", "no app handle"));
  std::shared_ptr<orvex_native_views::MainWindow> window = api::main_window(host);
  if (window == nullptr) return std::unexpected(ApiError("internal", "no main window"));
  if (auto posted = window->set_fullscreen(on); !posted) return std::unexpected(ApiError("internal", posted.error()));
  return orvex_json::Value(orvex_json::Object{{"fullscreen", on}});
}

bool is_fullscreen(Host& host) {
  auto state = api::win_state(host);
  return state && state->fullscreen;
}

bool sync_fullscreen(Host& host) {
  if (host.app() == nullptr || api::win(host) == nullptr) return false;
  std::shared_ptr<orvex_native_views::MainWindow> window = api::main_window(host);
  if (window == nullptr) return false;
  const bool now = window->is_fullscreen().value_or(false);
  std::vector<std::string> lifted;
  {
    auto state = api::win_state(host);
    if (!state || state->fullscreen == now) return false;
    state->fullscreen = now;
    for (WindowInfo& w : state->windows) {
      if (w.host_id || w.rect.y >= 0) continue;
      w.rect.y = 0;
      lifted.push_back(w.id);
    }
  }
  for (const std::string& id : lifted) apply_geometry(host, id);
  resize_console(host);
  retile(host);
  relayout_all(host);
  restack(host);
  focus_fallback(host);
  return true;
}

bool content_on_screen(Host& host, std::string_view window_id) {
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  auto state = api::win_state(host);
  if (!state) return false;
  if (state->launcher_open || state->create_open || state->expose) return false;
  const WindowInfo* w = state->find(window_id);
  if (w == nullptr) return true;
  if (w->host_id) {
    w = state->find(*w->host_id);
    if (w == nullptr) return true;
  }
  return w->shown_in(active ? std::optional<std::string_view>(*active) : std::nullopt);
}

WindowRect page_rect_of(Host& host, std::string_view window_id, const WindowRect& frame, WindowKind kind) {
  std::shared_ptr<seams::WindowLeaves> leaves = seams::leaves_arc(host);
  if (std::optional<seams::PagePlan> plan = leaves->tab_page_plan(host, window_id, frame)) return plan->page;
  switch (kind) {
    case WindowKind::Pdf:
    case WindowKind::App:
      return frame.page();
    case WindowKind::Browser:
      return orvex_desktop_chrome::tab_sidebar::page_rect(frame, true);
    default:
      return frame.content();
  }
}

std::string ui_url(Host&, std::string_view query) {
  std::string url(orvex_native_views::frame_page::page_for(query));
  url += '?';
  url += query;
  return url;
}

std::optional<ScreenOrigin> main_window_origin(Host& host) {
  std::shared_ptr<orvex_native_views::MainWindow> window = api::main_window(host);
  if (window == nullptr) return std::nullopt;
  const std::optional<double> scale = window->scale_factor();
  if (!scale) return std::nullopt;
  const std::optional<orvex_native_views::Point> at = window->inner_position_physical();
  if (!at) return std::nullopt;
  return ScreenOrigin{at->x / *scale, at->y / *scale, *scale};
}

}  // namespace orvex_windows::windows
