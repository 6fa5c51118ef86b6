#include "desktop/windows/placement.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/host/app.h"
#include "desktop/shared/chrome/geometry.h"
#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/glow_native.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/visibility.h"
#include "desktop/windows/tabs.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::windows {

namespace {

constexpr std::string_view kLogTarget = "orvex_windows::windows::placement";

// The displayed rectangle last reported to the UI per window id.
std::mutex REPORTED_MU;
std::map<std::string, WindowRect, std::less<>> REPORTED;  // guarded by REPORTED_MU

// The content views whose shape a page mask set last (rather than a plain clip).
std::mutex MASKED_MU;
std::set<std::string, std::less<>> MASKED;  // guarded by MASKED_MU

// Records that a mask shapes the label now; true when a plain clip did before (or nothing did).
bool mark_masked(std::string_view label) {
  const std::lock_guard lock(MASKED_MU);
  return MASKED.emplace(label).second;
}

// Records that a plain clip shapes the label now; true when a mask did before.
bool mark_unmasked(std::string_view label) {
  const std::lock_guard lock(MASKED_MU);
  auto found = MASKED.find(label);
  if (found == MASKED.end()) return false;
  MASKED.erase(found);
  return true;
}

orvex_native_views::Rect native(const WindowRect& r) { return {r.x, r.y, r.width, r.height}; }

std::optional<orvex_native_views::Rect> native(const std::optional<WindowRect>& r) {
  if (!r) return std::nullopt;
  return native(*r);
}

// One content view of a placement.
struct ContentEntry {
  std::string label;
  bool shown = false;
  bool bounds_changed = false;
  bool clip_changed = false;
  bool visibility_changed = false;
  // With a page mask: the view's shape may not be the one the layout last applied to it (a new
  // view under the label, new bounds, which the layer's shape is cut to when it is set, or a plain
  // clip before), so the layout forgets what it applied and the mask is applied in full.
  bool fresh = false;
  // Without a page mask: a mask shaped the view before, so its hit shape goes too.
  bool unmasked = false;
};

// Everything the main thread applies for one placement.
struct PlacementRecord {
  std::string frame_label;
  bool frame_exists = false;
  WindowRect frame;  // the target displayed frame: where the frame view's bounds go
  std::optional<WindowRect> frame_clip;
  bool frame_bounds_changed = false;
  bool frame_clip_changed = false;
  WindowRect page;
  std::optional<WindowRect> page_clip;
  std::vector<ContentEntry> contents;
  // How far the views are drawn away from their bounds, in the native layer's sense: x to the
  // right, y upwards (the layer draws a view at (x + dx, y - dy)).
  double dx = 0;
  double dy = 0;
  // A browser page laid out by the tabs: its mask takes the place of the page clip, moved by
  // (mask_dx, mask_dy) in the native layer's sense.
  std::shared_ptr<const tabs::sidebar::PageLayout> layout;
  std::shared_ptr<const tabs::sidebar::PageMask> mask;
  double mask_dx = 0;
  double mask_dy = 0;
  bool compact = false;
  std::optional<glow_native::Plan> glow;
};

// The main-thread step of one placement.
void apply_record(orvex_native_views::NativeViews* views, glow_native::Halo* halo, const PlacementRecord& record) {
  const orvex_telemetry::perf::inflight::InFlight marker = orvex_telemetry::perf::inflight::enter("ui.window.apply");
  if (views != nullptr) {
    for (const ContentEntry& entry : record.contents) {
      if (entry.visibility_changed) views->set_hidden(entry.label, !entry.shown);
    }
    if (record.frame_exists) {
      if (record.frame_bounds_changed) views->set_frame(record.frame_label, native(record.frame));
      if (record.frame_clip_changed) views->clip_to_canvas(record.frame_label, native(record.frame_clip));
      views->translate_layer(record.frame_label, record.dx, record.dy);
      views->set_draw_offset(record.frame_label, record.dx, record.dy);
    }
  }
  if (record.frame_exists && record.glow && halo != nullptr) glow_native::apply(*halo, *record.glow);
  if (views == nullptr || record.compact) return;
  const auto began = std::chrono::steady_clock::now();
  for (const ContentEntry& entry : record.contents) {
    if (entry.bounds_changed) views->set_frame(entry.label, native(record.page));
    if (record.mask) {
      if (entry.fresh && record.layout) record.layout->forget(entry.label);
      record.mask->apply(*views, entry.label, record.mask_dx, record.mask_dy);
      continue;
    }
    if (entry.clip_changed) views->clip_to_canvas(entry.label, native(record.page_clip));
    if (entry.unmasked) views->set_hit_shape(entry.label, std::nullopt);
    views->translate_layer(entry.label, record.dx, record.dy);
    views->set_draw_offset(entry.label, record.dx, record.dy);
  }
  if (record.mask && !record.contents.empty()) record.mask->note_commit(std::chrono::steady_clock::now() - began);
}

orvex_json::Value box(const WindowRect& r) {
  return orvex_json::Value(orvex_json::Object{{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}});
}

// What the `window.placement` answer is made of.
struct PlacementFacts {
  ContentPlacement placement;
  std::optional<ScreenOrigin> origin;
};

orvex_json::Value screen_of(const PlacementFacts& f) {
  if (!f.origin) return orvex_json::Value();
  const WindowRect& frame = f.placement.frame;
  return box(WindowRect{frame.x + f.origin->x, frame.y + f.origin->y, frame.width, frame.height});
}

orvex_json::Value restore_to_of(const PlacementFacts& f) {
  return f.placement.restore_to ? box(*f.placement.restore_to) : orvex_json::Value();
}

bool visible_of(const ContentPlacement& p) { return p.on_screen && !p.compact && !p.covered && !p.sliding; }

// The members of the `window.placement` answer for a window with a content view, in answer order.
struct PlacementKey {
  std::string_view key;
  orvex_json::Value (*value)(const PlacementFacts&);
};
constexpr PlacementKey kPlacementKeys[] = {
    {"onScreen", [](const PlacementFacts& f) { return box(f.placement.page); }},
    {"frame", [](const PlacementFacts& f) { return box(f.placement.frame); }},
    {"screen", screen_of},
    {"covered", [](const PlacementFacts& f) { return orvex_json::Value(f.placement.covered); }},
    {"inMotion", [](const PlacementFacts& f) { return orvex_json::Value(f.placement.sliding); }},
    {"widget", [](const PlacementFacts& f) { return orvex_json::Value(f.placement.compact); }},
    {"gadget", [](const PlacementFacts& f) { return orvex_json::Value(f.placement.gadget); }},
    {"restoreTo", restore_to_of},
    {"onActiveWorkspace", [](const PlacementFacts& f) { return orvex_json::Value(f.placement.on_screen); }},
    {"visible", [](const PlacementFacts& f) { return orvex_json::Value(visible_of(f.placement)); }},
};

}  // namespace

bool is_compact(const WindowRect& frame) { return frame.width < kCompactWidth || frame.height < kCompactHeight; }

std::optional<WindowRect> clip_to_free(const WindowRect& drawn, const FreeArea& free) {
  const double right = drawn.x + drawn.width;
  const double bottom = drawn.y + drawn.height;
  if (drawn.x >= free.left && right <= free.right && drawn.y >= free.top && bottom <= free.bottom) {
    return std::nullopt;
  }
  const double left = std::max(drawn.x, free.left);
  const double top = std::max(drawn.y, free.top);
  const double r = std::min(right, free.right);
  const double b = std::min(bottom, free.bottom);
  // Written so that a NaN gives the empty clip.
  if (!(r > left) || !(b > top)) return WindowRect{0, 0, 0, 0};
  return WindowRect{left - drawn.x, top - drawn.y, r - left, b - top};
}

void apply_geometry(orvex_host::host::Host& host, std::string_view window_id) {
  if (host.app() == nullptr) return;
  const std::string id = tabs::top_level_id(host, window_id);
  WindowRect rect;
  WindowKind kind = WindowKind::Browser;
  {
    auto state = api::win_state(host);
    if (!state) return;
    const WindowInfo* record = state->find(id);
    if (record == nullptr) return;
    rect = record->rect;
    kind = record->kind;
  }
  place_webviews(host, id, rect, kind_value(kind));
  if (kind != WindowKind::Pdf && kind != WindowKind::App) return;
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (views == nullptr) return;
  for (const std::string& label : tabs::live::content_labels(host, id)) views->round_content(label, kContentRadius);
}

void place_webviews(orvex_host::host::Host& host, std::string_view window_id, const WindowRect& stored,
                    std::uint8_t kind_byte) {
  orvex_host::app::App* app = host.app();
  if (app == nullptr) return;
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  const bool with_content = kind_byte < kNoSuchWindow && has_content_view(static_cast<WindowKind>(kind_byte));
  const WindowKind kind = static_cast<WindowKind>(kind_byte);

  PlacementRecord record;
  record.frame_label = frame_label(window_id);
  record.frame_exists = views != nullptr && views->has(record.frame_label);
  std::vector<std::string> content_labels;
  bool on_screen = false;
  if (with_content) {
    for (std::string& label : tabs::live::content_labels(host, window_id)) {
      if (views != nullptr && views->has(label)) content_labels.push_back(std::move(label));
    }
    on_screen = content_on_screen(host, window_id);
  }

  // One reading of the slide for the whole placement: the target layout, where the views start
  // from, and the free area as it is drawn now.
  const CanvasSlide slide = slide_or_settled(host);
  const Insets& from = slide.from;
  const Insets& to = slide.to;
  const double t = slide.t;
  const Insets live = canvas::interpolate(slide);
  const auto [w, h] = window_inner_size(host);
  const WindowRect target = canvas::display_rect(stored, to, w, h);
  double current_x = target.x;
  double current_y = target.y;
  if (t < 1) {
    const WindowRect start = canvas::display_rect(stored, from, w, h);
    current_x = target.x + (1 - t) * (start.x - target.x);
    current_y = target.y + (1 - t) * (start.y - target.y);
  }
  record.frame = target;

  // The page's shift in the tabs' plan, window coordinates (y downwards).
  double plan_dx = 0;
  double plan_dy = 0;
  switch (kind) {
    case WindowKind::Pdf:
    case WindowKind::App:
      record.page = target.page();
      break;
    case WindowKind::Browser: {
      std::shared_ptr<seams::WindowLeaves> leaves = seams::leaves_arc(host);
      if (std::optional<seams::PagePlan> plan = leaves->tab_page_plan(host, window_id, target)) {
        record.page = plan->page;
        record.layout = std::move(plan->layout);
        plan_dx = plan->dx;
        plan_dy = plan->dy;
      } else {
        record.page = orvex_desktop_chrome::tab_sidebar::page_rect(target, true);
      }
      break;
    }
    default:
      record.page = target.content();
      break;
  }
  record.compact = is_compact(target);

  const FreeArea free = canvas::free_area(live, w, h);
  const WindowRect drawn_frame{current_x, current_y, target.width, target.height};
  record.frame_clip = clip_to_free(drawn_frame, free);
  record.dx = current_x - target.x;
  record.dy = target.y - current_y;
  const WindowRect drawn_page{record.page.x + record.dx, record.page.y + (current_y - target.y), record.page.width,
                              record.page.height};
  record.page_clip = clip_to_free(drawn_page, free);
  if (record.layout) {
    // The mask is made for the window drawn at (current x, current y): the page lands at the plan's
    // page rectangle moved by the frame's own translation and the plan's shift, which in the native
    // layer's sense (y upwards) is (dx + shift x, dy - shift y).
    record.mask = record.layout->mask(target, current_x, current_y, free.left, free.top, free.right, free.bottom);
    record.mask_dx = record.dx + plan_dx;
    record.mask_dy = record.dy - plan_dy;
  }
  if (!record.mask) record.layout.reset();

  if (record.frame_exists) {
    const LayerChange change = layer_diff(record.frame_label, Layer{target, record.frame_clip});
    record.frame_bounds_changed = change.frame;
    record.frame_clip_changed = change.mask;
  }
  const std::size_t n = content_labels.size();
  record.contents.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    ContentEntry entry;
    entry.label = std::move(content_labels[k]);
    entry.shown = on_screen && !record.compact && k + 1 == n;
    if (record.compact) {
      forget_layer(entry.label);
    } else if (record.mask) {
      // The mask clips the page: the layer records no clip of its own.
      const LayerChange change = layer_diff(entry.label, Layer{record.page, std::nullopt});
      entry.bounds_changed = change.frame;
      entry.fresh = mark_masked(entry.label) || change.frame;
    } else {
      const LayerChange change = layer_diff(entry.label, Layer{record.page, record.page_clip});
      entry.bounds_changed = change.frame;
      entry.unmasked = mark_unmasked(entry.label);
      // A mask's shape is replaced by the clip (none: the whole view) even when the clip is unchanged.
      entry.clip_changed = change.mask || entry.unmasked;
    }
    entry.visibility_changed = content_visibility_changed(entry.label, entry.shown);
    record.contents.push_back(std::move(entry));
  }
  record.glow = glow_native::plan_for(host, window_id, drawn_frame, free);

  std::shared_ptr<glow_native::Halo> halo = record.glow ? glow_native::halo(host) : nullptr;
  // A refused post (the main loop has ended) is dropped with the record.
  api::main_thread(host).post([views = std::move(views), halo = std::move(halo), record = std::move(record)] {
    apply_record(views.get(), halo.get(), record);
  });

  if (!glide_report::is_news(window_id, drawn_frame)) return;
  const auto began = std::chrono::steady_clock::now();
  const orvex_json::Value payload(orvex_json::Object{
      {"id", std::string(window_id)},
      {"rect", orvex_json::Object{{"x", drawn_frame.x},
                                  {"y", drawn_frame.y},
                                  {"width", drawn_frame.width},
                                  {"height", drawn_frame.height}}},
  });
  if (!app->emit_to(kHostUi, kGlideEvent, orvex_json::to_string(payload))) {
    ORVEX_LOG_DEBUG(kLogTarget, "the glide report of {} was not delivered", window_id);
  }
  orvex_telemetry::perf::record("ui.glide.report", std::chrono::steady_clock::now() - began);
}

std::optional<ContentPlacement> content_placement(orvex_host::host::Host& host, std::string_view window_id) {
  std::string top_id;
  WindowRect stored;
  WindowKind kind = WindowKind::Browser;
  std::optional<WindowRect> gadget_saved;
  ContentPlacement out;
  {
    auto state = api::win_state(host);
    if (!state) return std::nullopt;
    const WindowInfo* record = state->find(window_id);
    if (record == nullptr) return std::nullopt;
    out.covered = state->launcher_open || state->create_open || state->expose;
    const WindowInfo* owner = tabs::host_of(*state, window_id);
    if (owner == nullptr) return std::nullopt;
    top_id = owner->id;
    stored = owner->rect;
    kind = record->kind;
    if (const std::optional<WindowRect> saved = state->gadget_normal(owner->id)) {
      out.gadget = true;
      gadget_saved = saved;
    }
  }
  if (!has_content_view(kind)) return std::nullopt;
  const Insets settled = settled_panels(host);
  const auto [w, h] = window_inner_size(host);
  out.frame = canvas::display_rect(stored, settled, w, h);
  out.page = page_rect_of(host, top_id, out.frame, kind);
  out.sliding = canvas::slide_now().has_value();
  if (gadget_saved) {
    const WindowRect unfolded = orvex_desktop_chrome::layout::fit_rect(*gadget_saved, std::max(w, 1.0), std::max(h, 1.0));
    out.restore_to = canvas::display_rect(unfolded, settled, w, h);
  }
  out.compact = is_compact(out.frame);
  out.on_screen = content_on_screen(host, window_id);
  return out;
}

std::expected<orvex_json::Value, ApiError> window_placement(orvex_host::host::Host& host, std::string_view window_id) {
  if (std::expected<WindowInfo, ApiError> found = find_window(host, window_id); !found) {
    return std::unexpected(std::move(found.error()));
  }
  std::optional<ContentPlacement> placement = content_placement(host, window_id);
  if (!placement) {
    return orvex_json::Value(orvex_json::Object{
        {"onScreen", orvex_json::Value()},
        {"gadget", gadget::is_gadget(host, window_id)},
        {"note", kNoContentNote},
    });
  }
  const PlacementFacts facts{std::move(*placement), main_window_origin(host)};
  orvex_json::Object answer;
  answer.reserve(std::size(kPlacementKeys));
  for (const PlacementKey& member : kPlacementKeys) answer.push_back(std::string(member.key), member.value(facts));
  return orvex_json::Value(std::move(answer));
}

namespace glide_report {

bool is_news(std::string_view window_id, const WindowRect& rect) {
  const std::lock_guard lock(REPORTED_MU);
  auto found = REPORTED.find(window_id);
  if (found == REPORTED.end()) {
    REPORTED.emplace(std::string(window_id), rect);
    return true;
  }
  if (found->second == rect) return false;
  found->second = rect;
  return true;
}

std::optional<WindowRect> last(std::string_view window_id) {
  const std::lock_guard lock(REPORTED_MU);
  auto found = REPORTED.find(window_id);
  if (found == REPORTED.end()) return std::nullopt;
  return found->second;
}

}  // namespace glide_report

void forget_page_mask(std::string_view label) {
  const std::lock_guard lock(MASKED_MU);
  if (auto found = MASKED.find(label); found != MASKED.end()) MASKED.erase(found);
}

void reset_placement_for_tests() {
  {
    const std::lock_guard lock(REPORTED_MU);
    REPORTED.clear();
  }
  {
    const std::lock_guard lock(MASKED_MU);
    MASKED.clear();
  }
  reset_content_visibility_for_tests();
}

}  // namespace orvex_windows::windows
