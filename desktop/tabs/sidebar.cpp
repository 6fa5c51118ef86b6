#include "desktop/tabs/sidebar.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

#include "desktop/host/host.h"
#include "desktop/native-views/screen.h"
#include "desktop/native-views/snapshot.h"
#include "desktop/shared/chrome/geometry.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/session.h"
#include "desktop/tabs/window_leaves.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/script_eval.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/task_count.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_tabs::windows::tabs::sidebar {

namespace {

namespace code = orvex_wm_types::error::code;
namespace registry = orvex_windows::windows;
namespace wapi = orvex_windows::api;
namespace chrome = orvex_desktop_chrome::tab_sidebar;
using orvex_desktop_model::WindowKind;
using orvex_json::Object;
using orvex_json::Value;

std::atomic<std::size_t> SLIDES{0};

double elapsed_ms(orvex_clock::SteadyTime since, orvex_clock::SteadyTime now) {
  if (now <= since) return 0;
  return std::chrono::duration<double, std::milli>(now - since).count();
}

double progress(const Slide& slide, orvex_clock::SteadyTime now) {
  return std::min(1.0, elapsed_ms(slide.start, now) / static_cast<double>(kSlideDuration.count()));
}

// The registry's clock's now; the system's without a registry.
orvex_clock::SteadyTime now_of(Host& host) {
  if (registry::WindowRegistry* r = wapi::win(host)) return r->clock().steady_now();
  return std::chrono::steady_clock::now();
}

bool top_level_browser(const WindowInfo& record) { return record.kind == WindowKind::Browser && !record.host_id; }

ApiError not_a_browser(std::string_view id) {
  return ApiError(code::not_found, std::string(id) + " is not a browser window");
}

Value rect_array(const WindowRect& r) { return Value(orvex_json::Array{Value(r.x), Value(r.y), Value(r.width), Value(r.height)}); }

// Geometry applied or a slide started, after every lock is released.
void slide_or_apply(Host& host, std::string_view id, const SlideStart& started) {
  if (started.started) {
    run_slide(host.arc(), std::string(id), started.generation);
  } else {
    registry::apply_geometry(host, id);
  }
}

void run_started(Host& host, std::string_view id, const SlideStart& started) {
  if (started.started) run_slide(host.arc(), std::string(id), started.generation);
}

// A file name piece made of the id: letters, digits, "-" and "_" kept, anything else "_".
std::string file_piece(std::string_view id) {
  std::string out;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out.push_back(plain ? c : '_');
  }
  return out;
}

// A new file in the capture folder, made 0600 with O_EXCL (never one that is already there).
struct NewFile {
  std::filesystem::path path;
  int fd = -1;
};

ApiError write_error(const std::filesystem::path& path, int error) {
  return ApiError(code::internal, "write " + path.string() + ": " + std::generic_category().message(error));
}

// The pair of picture files "orvex-sidebar-<id>-<n>-frame.png" and "-page.png" in the private
// capture folder, n from the screenshot counter; a taken name moves on to the next number.
Result<std::pair<NewFile, NewFile>> new_picture_files(Host& host, std::string_view id) {
  auto folder = orvex_native_views::screen::CaptureFolder::in_profile();
  if (!folder) {
    return std::unexpected(ApiError(code::internal, "the capture folder cannot be made: " + folder.error().message()));
  }
  const std::string piece = file_piece(id);
  const auto open_new = [](const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  };
  int last = EEXIST;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string stem = "orvex-sidebar-" + piece + "-" + std::to_string(wapi::next_shot_seq(host));
    NewFile frame{folder->path() / (stem + "-frame.png")};
    NewFile page{folder->path() / (stem + "-page.png")};
    frame.fd = open_new(frame.path);
    if (frame.fd < 0) {
      last = errno;
      if (last == EEXIST) continue;
      return std::unexpected(write_error(frame.path, last));
    }
    page.fd = open_new(page.path);
    if (page.fd < 0) {
      last = errno;
      ::close(frame.fd);
      ::unlink(frame.path.c_str());
      if (last == EEXIST) continue;
      return std::unexpected(write_error(page.path, last));
    }
    return std::pair{std::move(frame), std::move(page)};
  }
  return std::unexpected(ApiError(code::internal, "no new capture file could be made: " +
                                                      std::generic_category().message(last)));
}

// Writes and closes the file; removed on failure.
std::expected<void, ApiError> write_picture(NewFile& file, std::string_view bytes) {
  const bool written = orvex_fs::write_all(file.fd, bytes);
  const int saved = errno;
  const bool closed = ::close(file.fd) == 0;
  const int closing = errno;
  file.fd = -1;
  if (written && closed) return {};
  ::unlink(file.path.c_str());
  return std::unexpected(write_error(file.path, written ? closing : saved));
}

void drop_file(NewFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  ::unlink(file.path.c_str());
}

// The frame's script result, dropped.
orvex_engine::Task<void> evaluate_dropped(std::shared_ptr<orvex_native_views::NativeViews> views, std::string label,
                                          std::string script) {
  (void)co_await registry::eval_js_value(std::move(views), std::move(label), std::move(script));
}

}  // namespace

// ---- the state's arithmetic ----

double fraction(const Sidebars& sidebars, std::string_view id, bool docked, orvex_clock::SteadyTime now) {
  if (auto found = sidebars.slides.find(id); found != sidebars.slides.end()) {
    const Slide& s = found->second;
    return s.from + (s.to - s.from) * chrome::ease_shell(progress(s, now));
  }
  if (docked) return 1;
  return sidebars.peeking(id) ? 1 : 0;
}

SlideStart slide(Sidebars& sidebars, std::string_view id, bool docked, orvex_clock::SteadyTime now, double target) {
  const double current = fraction(sidebars, id, docked, now);
  const auto running = sidebars.slides.find(id);
  if (std::abs(current - target) < kSlideEpsilon && running == sidebars.slides.end()) return {};
  const std::uint64_t generation = ++sidebars.slide_counter;
  Slide next{current, target, generation, now};
  if (running != sidebars.slides.end()) {
    running->second = next;
  } else {
    sidebars.slides.emplace(std::string(id), next);
  }
  return {true, generation};
}

// ---- page plans ----

PagePlan plan_for(const Sidebars& sidebars, std::string_view id, const WindowRect& rect, orvex_clock::SteadyTime now) {
  const double w = rect.width;
  const bool is_docked = !sidebars.closed.contains(id) && w >= kDockWidth;
  const bool shown = is_docked || sidebars.peeking(id);
  const bool sliding = sidebars.slides.contains(id);
  PagePlan plan;
  bool hover = false;
  if (std::optional<HoverZone> zone = sidebars.hovered_zone(id); zone && is_sidebar_zone(*zone)) {
    plan.holes = chrome::tag_holes(shown, kTagHoles, w);
    hover = true;
  }
  if (!sliding && is_docked) {
    plan.page = chrome::page_rect(rect, true);
    plan.radius = kDockedRadius;
    return plan;
  }
  const WindowRect r0 = chrome::page_rect(rect, false);
  const WindowRect r1 = chrome::page_rect(rect, true);
  const double f = fraction(sidebars, id, is_docked, now);
  plan.page = r0;
  plan.dx = (r1.x - r0.x) * f;
  plan.dy = (r1.y - r0.y) * f;
  plan.radius = 9 - f;
  plan.band = hover && !shown && !sliding;
  return plan;
}

std::optional<PagePlan> plan(Host& host, std::string_view id, const WindowRect& rect) {
  const orvex_clock::SteadyTime now = now_of(host);
  auto both = lock(host);
  if (!both) return std::nullopt;
  const WindowInfo* record = both->state->find(id);
  if (record == nullptr || !top_level_browser(*record)) return std::nullopt;
  return plan_for(*both->sidebars, id, rect, now);
}

// ---- opening, closing, peeking ----

Result<BrowserHost> browser_host(Host& host, std::string_view id) {
  registry::StateLock state = wapi::win_state(host);
  if (!state) return std::unexpected(wapi::no_registry());
  const WindowInfo* record = state->find(id);
  if (record != nullptr && record->host_id) record = state->find(*record->host_id);
  if (record == nullptr || record->kind != WindowKind::Browser) return std::unexpected(not_a_browser(id));
  return BrowserHost{record->id, record->rect.width < kDockWidth};
}

Result<Value> report(Host& host, std::string_view id) {
  auto both = lock(host);
  if (!both) return std::unexpected(std::move(both).error());
  const WindowInfo* record = both->state->find(id);
  const Sidebars& s = *both->sidebars;
  Object answer;
  answer.push_back("windowId", Value(std::string(id)));
  answer.push_back("open", Value(!s.closed.contains(id)));
  answer.push_back("docked", Value(record != nullptr && docked(s, *record)));
  answer.push_back("peeking", Value(s.peeking(id)));
  return Value(std::move(answer));
}

Result<Value> set_open(Host& host, std::string_view id, bool open) {
  Result<BrowserHost> found = browser_host(host, id);
  if (!found) return std::unexpected(std::move(found).error());
  const std::string& b = found->id;
  const orvex_clock::SteadyTime now = now_of(host);
  SlideStart started;
  {
    auto both = lock(host);
    if (!both) return std::unexpected(std::move(both).error());
    const WindowInfo* record = both->state->find(b);
    if (record == nullptr) return std::unexpected(ApiError(code::not_found, "no window " + b));
    Sidebars& s = *both->sidebars;
    const double w = record->rect.width;
    const bool was_open = !s.closed.contains(b);
    const bool was_docked = was_open && w >= kDockWidth;
    bool was_peeking = false;
    if (auto peek = s.peeking_ids.find(b); peek != s.peeking_ids.end()) {
      s.peeking_ids.erase(peek);
      was_peeking = true;
    }
    if (open) {
      if (auto closed = s.closed.find(b); closed != s.closed.end()) s.closed.erase(closed);
      if (w < kDockWidth || was_open) {
        if (was_peeking) started = slide(s, b, false, now, 0);
      } else if (was_peeking) {
        // The peek becomes the docked sidebar where it stands.
        if (auto running = s.slides.find(b); running != s.slides.end()) s.slides.erase(running);
      } else {
        started = slide(s, b, false, now, 1);
      }
    } else {
      s.closed.insert(b);
      if (was_docked) {
        started = slide(s, b, true, now, 0);
      } else if (was_peeking) {
        started = slide(s, b, false, now, 0);
      }
    }
  }
  tell_frame(host, b, kPeekAttribute, false);
  orvex_tabs::session::mark_dirty();
  registry::push_state(host);
  slide_or_apply(host, b, started);
  return report(host, b);
}

Result<Value> toggle(Host& host, std::string_view id) {
  Result<BrowserHost> found = browser_host(host, id);
  if (!found) return std::unexpected(std::move(found).error());
  bool peeking = false;
  bool closed = false;
  {
    auto both = lock(host);
    if (!both) return std::unexpected(std::move(both).error());
    peeking = both->sidebars->peeking(found->id);
    closed = both->sidebars->closed.contains(found->id);
  }
  if (!found->narrow) return set_open(host, found->id, closed);
  if (peeking) {
    close_peek(host, found->id);
  } else {
    peek_open(host, found->id);
  }
  return report(host, found->id);
}

void reveal(Host& host, std::string_view id) {
  if (Result<BrowserHost> found = browser_host(host, id); found && found->narrow) {
    peek_open(host, found->id);
    return;
  }
  (void)set_open(host, id, true);
}

void peek_open(Host& host, std::string_view id) {
  const orvex_clock::SteadyTime now = now_of(host);
  SlideStart started;
  {
    auto both = lock(host);
    if (!both) return;
    const WindowInfo* record = both->state->find(id);
    if (record == nullptr || record->kind != WindowKind::Browser) return;
    Sidebars& s = *both->sidebars;
    if (docked(s, *record)) return;
    if (!s.peeking(id)) started = slide(s, id, false, now, 1);
    s.peeking_ids.emplace(id);
  }
  tell_frame(host, id, kPeekAttribute, true);
  run_started(host, id, started);
}

void close_peek(Host& host, std::string_view id) {
  const orvex_clock::SteadyTime now = now_of(host);
  SlideStart started;
  {
    auto both = lock(host);
    if (!both) return;
    Sidebars& s = *both->sidebars;
    auto peek = s.peeking_ids.find(id);
    if (peek == s.peeking_ids.end()) return;
    s.peeking_ids.erase(peek);
    started = slide(s, id, false, now, 0);
  }
  tell_frame(host, id, kPeekAttribute, false);
  run_started(host, id, started);
}

void tell_frame(Host& host, std::string_view id, std::string_view name, bool value) {
  if (host.app() == nullptr) return;
  std::shared_ptr<orvex_native_views::NativeViews> views = wapi::views(host);
  const std::string label = registry::frame_label(id);
  if (views == nullptr || !views->has(label)) return;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) return;
  std::string script = "document.documentElement.toggleAttribute('" + std::string(name) + "'," +
                       (value ? "true" : "false") + ")";
  // Detached: the page's answer is dropped.
  orvex_engine::JoinHandle<void> sent =
      orvex_engine::spawn(*engine, evaluate_dropped(std::move(views), label, std::move(script)));
}

// ---- slides ----

namespace {

// The slide's frames, with `count` held from the call until they end.
orvex_engine::Task<std::uint32_t> counted_slide([[maybe_unused]] orvex_windows::windows::TaskCount count,
                                                orvex_engine::Task<std::uint32_t> frames) {
  const std::uint32_t made = co_await std::move(frames);
  co_return made;
}

}  // namespace

void run_slide(std::shared_ptr<Host> host, std::string id, std::uint64_t generation) {
  if (host == nullptr) return;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    // Nowhere to run the frames: the slide ends where it is going.
    {
      auto guard = sidebars(*host);
      if (!guard) return;
      auto found = (*guard)->slides.find(id);
      if (found == (*guard)->slides.end() || found->second.generation != generation) return;
      (*guard)->slides.erase(found);
    }
    registry::apply_geometry(*host, id);
    return;
  }
  // Counted from here, not from its first step on the engine: whoever waits for the slides to end
  // sees this one even before it has started.
  orvex_engine::Task<std::uint32_t> frames =
      counted_slide(orvex_windows::windows::TaskCount(SLIDES), slide_frames(std::move(host), std::move(id), generation));
  // Detached: it ends by itself within one frame of its time or of a newer slide.
  orvex_engine::JoinHandle<std::uint32_t> running = orvex_engine::spawn(*engine, std::move(frames));
}

orvex_engine::Task<std::uint32_t> slide_frames(std::shared_ptr<Host> host, std::string id, std::uint64_t generation) {
  orvex_windows::windows::TaskCount count(SLIDES);
  registry::WindowRegistry* r = wapi::win(*host);
  if (r == nullptr) co_return 0;
  // The host keeps the registry, and with it the clock, while this task holds the host.
  const orvex_clock::Clock& clock = r->clock();
  const orvex_clock::SteadyTime began = clock.steady_now();
  const std::uint64_t commits = PAGE_COMMITS.load();
  std::uint32_t frames = 0;
  for (;;) {
    double t = 0;
    {
      auto both = lock(*host);
      if (!both) co_return frames;
      auto found = both->sidebars->slides.find(id);
      if (found == both->sidebars->slides.end() || found->second.generation != generation) co_return frames;
      t = progress(found->second, clock.steady_now());
      if (t >= 1) both->sidebars->slides.erase(found);
    }
    registry::apply_geometry(*host, id);
    ++frames;
    if (t >= 1) break;
    co_await orvex_engine::sleep_until(clock, clock.steady_now() + kSlideFrame);
  }
  ORVEX_LOG_INFO(kLogTarget,
                 "tab sidebar: {} slid in {} ms over {} frames; {} page frame commit(s), the last {} µs on the main "
                 "thread",
                 id, static_cast<std::int64_t>(elapsed_ms(began, clock.steady_now())), frames,
                 PAGE_COMMITS.load() - commits, LAST_COMMIT_US.load());
  co_return frames;
}

std::size_t slides_running() { return SLIDES.load(); }

// ---- band presses and the command ----

std::optional<ApiError> band_press_refusal(std::optional<bool> verdict) {
  constexpr std::string_view kCode = "not_the_persons_click";
  if (!verdict) {
    return ApiError(kCode,
                    "no press of the person's was seen on that title band, and only the person's own click is passed "
                    "on to the page with a user gesture; click the page itself instead");
  }
  if (*verdict) {
    return ApiError(kCode,
                    "that press on the title band was posted by Orvex, and only the person's own click is passed on "
                    "to the page with a user gesture; click the page itself instead");
  }
  return std::nullopt;
}

Result<SidebarArgs> decode_args(Value raw) { return orvex_wm_types::error::parse<SidebarArgs>(std::move(raw)); }

Result<Value> command(Host& host, const SidebarArgs& args) {
  Result<BrowserHost> found = browser_host(host, args.window_id);
  if (!found) return std::unexpected(std::move(found).error());
  const std::string b = found->id;

  if (args.hover) {
    Result<hover::Word> word = hover::parse_word(*args.hover);
    if (!word) return std::unexpected(std::move(word).error());
    {
      auto both = lock(host);
      if (!both) return std::unexpected(std::move(both).error());
      both->sidebars->held = !word->release;
    }
    if (!word->release) {
      hover::Located at;
      if (word->zone) at = std::pair{b, *word->zone};
      hover::moved(host, std::move(at));
    }
  }
  if (args.peek) {
    if (*args.peek) {
      peek_open(host, b);
    } else {
      close_peek(host, b);
    }
  }
  if (args.toggle.value_or(false)) {
    if (Result<Value> toggled = toggle(host, b); !toggled) return std::unexpected(std::move(toggled).error());
  } else if (args.open) {
    if (Result<Value> opened = set_open(host, b, *args.open); !opened) {
      return std::unexpected(std::move(opened).error());
    }
  }

  Result<Value> answer = report(host, b);
  if (!answer) return answer;
  if (std::optional<WindowRect> shown = registry::displayed_rect(host, b)) {
    if (std::optional<PagePlan> p = plan(host, b, *shown)) {
      Object page;
      page.push_back("x", Value(p->page.x));
      page.push_back("y", Value(p->page.y));
      page.push_back("width", Value(p->page.width));
      page.push_back("height", Value(p->page.height));
      page.push_back("dx", Value(p->dx));
      page.push_back("dy", Value(p->dy));
      page.push_back("radius", Value(p->radius));
      orvex_json::Array holes;
      for (const WindowRect& hole : p->holes) holes.push_back(rect_array(hole));
      page.push_back("holes", Value(std::move(holes)));
      page.push_back("band", Value(p->band));
      answer->as_object().push_back("page", Value(std::move(page)));
    }
  }
  return answer;
}

orvex_engine::Task<Result<Value>> command_and_snapshot(Host& host, SidebarArgs args) {
  // A press is two numbers; checked before anything changes.
  std::optional<std::pair<double, double>> press;
  if (args.press) {
    const orvex_json::Array* xy = args.press->if_array();
    if (xy == nullptr || xy->size() != 2 || !(*xy)[0].is_number() || !(*xy)[1].is_number()) {
      co_return std::unexpected(ApiError(code::invalid_args,
                                         "press is [x, y], two numbers, not " + orvex_json::to_string(*args.press)));
    }
    press = std::pair{*(*xy)[0].to_f64(), *(*xy)[1].to_f64()};
  }
  Result<Value> answer = command(host, args);
  if (!answer) co_return answer;
  const Value* named = answer->find("windowId");
  const std::string b = named != nullptr && named->is_string() ? named->as_string() : args.window_id;

  if (press) {
    std::shared_ptr<seams::TabLeaves> leaves = seams::leaves(host);
    seams::PointerInFrame pointer{b, "click", "left", press->first, press->second, 1};
    seams::Pending pressing = leaves->pointer_in_frame(host, std::move(pointer));
    Result<Value> pressed = co_await std::move(pressing);
    if (!pressed) co_return std::unexpected(std::move(pressed).error());
    answer->as_object().push_back("pressed", std::move(*pressed));
  }

  if (args.snapshot.value_or(false)) {
    std::string frame_label;
    std::string page_label;
    {
      auto state = wapi::win_state(host);
      if (!state) co_return std::unexpected(wapi::no_registry());
      const WindowInfo* record = state->find(b);
      if (record == nullptr) co_return std::unexpected(ApiError(code::not_found, "no window " + b));
      frame_label = registry::frame_label(b);
      page_label = registry::content_label(record->active_tab.value_or(b));
    }
    std::shared_ptr<orvex_native_views::NativeViews> views = host.app() != nullptr ? wapi::views(host) : nullptr;
    std::shared_ptr<orvex_native_views::snapshot::SnapshotSource> source =
        views != nullptr ? views->snapshot_source() : nullptr;
    registry::WindowRegistry* r = wapi::win(host);
    if (source == nullptr || r == nullptr) co_return std::unexpected(ApiError(code::internal, "app not ready"));
    // Kept for the waits: the snapshot's clock must outlive them.
    std::shared_ptr<const orvex_clock::Clock> clock = r->clock_handle();

    orvex_native_views::snapshot::SnapshotOptions options;
    options.format = orvex_native_views::snapshot::SnapshotFormat::Png;
    std::vector<orvex_native_views::snapshot::WebviewSnapshot> pictures;
    for (std::string* label : {&frame_label, &page_label}) {
      auto taking = orvex_native_views::snapshot::snapshot_webview(*source, *clock, *label, options);
      std::expected<orvex_native_views::snapshot::WebviewSnapshot, std::string> taken = co_await std::move(taking);
      if (!taken) co_return std::unexpected(ApiError(code::screenshot_failed, std::move(taken).error()));
      pictures.push_back(std::move(*taken));
    }
    Result<std::pair<NewFile, NewFile>> files = new_picture_files(host, b);
    if (!files) co_return std::unexpected(std::move(files).error());
    auto& [frame_file, page_file] = *files;
    if (auto written = write_picture(frame_file, pictures[0].bytes); !written) {
      drop_file(page_file);
      co_return std::unexpected(std::move(written).error());
    }
    if (auto written = write_picture(page_file, pictures[1].bytes); !written) {
      // Not half a pair: the frame's picture goes too.
      ::unlink(frame_file.path.c_str());
      co_return std::unexpected(std::move(written).error());
    }
    const auto described = [](const NewFile& file, const orvex_native_views::snapshot::WebviewSnapshot& picture) {
      Object o;
      o.push_back("path", Value(file.path.string()));
      o.push_back("width", Value(picture.width));
      o.push_back("height", Value(picture.height));
      return Value(std::move(o));
    };
    answer->as_object().push_back("framePng", described(frame_file, pictures[0]));
    answer->as_object().push_back("pagePng", described(page_file, pictures[1]));
  }
  co_return answer;
}

orvex_engine::Task<Result<Value>> tabs_sidebar(Host& host, Value args) {
  Result<SidebarArgs> decoded = decode_args(std::move(args));
  if (!decoded) co_return std::unexpected(std::move(decoded).error());
  orvex_engine::Task<Result<Value>> running = command_and_snapshot(host, std::move(*decoded));
  co_return co_await std::move(running);
}

}  // namespace orvex_tabs::windows::tabs::sidebar

namespace orvex_tabs::windows::tabs::sidebar::hover {

namespace {
namespace code = orvex_wm_types::error::code;
namespace registry = orvex_windows::windows;
namespace wapi = orvex_windows::api;
using orvex_desktop_model::WindowKind;

bool counts(const Located& at) { return at && is_sidebar_zone(at->second); }
}  // namespace

Located locate(Host& host, double x, double y) {
  std::optional<orvex_windows::windows::ShownWindow> picked;
  for (const orvex_windows::windows::ShownWindow& shown : seams::leaves(host)->windows_front_to_back(host)) {
    const WindowRect& r = shown.rect;
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
      picked = shown;
      break;
    }
  }
  if (!picked) return std::nullopt;
  auto both = lock(host);
  if (!both) return std::nullopt;
  const WindowInfo* record = both->state->find(picked->id);
  if (record == nullptr || record->kind != WindowKind::Browser) return std::nullopt;
  const Sidebars& s = *both->sidebars;
  const bool shown = docked(s, *record) || s.peeking(picked->id);
  const double lx = x - picked->rect.x;
  const double ly = y - picked->rect.y;
  HoverZone zone = HoverZone::Page;
  if (!shown) {
    zone = ly < kBandDepth ? HoverZone::Band : lx < kEdgeZoneWidth ? HoverZone::Edge : HoverZone::Page;
  } else {
    zone = lx < kSidebarZoneWidth ? HoverZone::Sidebar : ly < kBandDepth ? HoverZone::Band : HoverZone::Page;
  }
  if (zone == HoverZone::Band) {
    // The band is entered near the top only; once entered it reaches down to its full depth.
    const std::optional<HoverZone> was = s.hovered_zone(picked->id);
    if (!(was && is_sidebar_zone(*was)) && !(ly < kBandEntryDepth)) zone = HoverZone::Page;
  }
  return std::pair{picked->id, zone};
}

std::vector<Action> react(const Located& old, const Located& now) {
  const bool old_counts = counts(old);
  const bool now_counts = counts(now);
  if (old_counts && now_counts && old->first == now->first) return {};
  std::vector<Action> actions;
  if (old_counts) actions.push_back({Action::Kind::Unhover, old->first});
  if (now_counts) actions.push_back({Action::Kind::Hover, now->first});
  return actions;
}

void moved(Host& host, Located now) {
  std::vector<Action> actions;
  {
    auto both = lock(host);
    if (!both) return;
    Sidebars& s = *both->sidebars;
    if (s.hovered == now) return;
    actions = react(s.hovered, now);
    s.hovered = std::move(now);
  }
  for (const Action& action : actions) {
    tell_frame(host, action.window_id, kHoverAttribute, action.kind == Action::Kind::Hover);
    registry::apply_geometry(host, action.window_id);
  }
}

Result<Word> parse_word(std::string_view word) {
  if (word == "release") return Word{true, std::nullopt};
  if (word == "none") return Word{};
  if (word == "edge") return Word{false, HoverZone::Edge};
  if (word == "sidebar") return Word{false, HoverZone::Sidebar};
  if (word == "band") return Word{false, HoverZone::Band};
  if (word == "page") return Word{false, HoverZone::Page};
  return std::unexpected(ApiError(code::invalid_args, "hover is band, page, edge, sidebar, none or release, not " +
                                                          orvex_json::quoted(word)));
}

void track(std::weak_ptr<Host> weak) {
  std::optional<registry::ScreenOrigin> origin;
  std::uint32_t tick = 0;
  for (;;) {
    std::shared_ptr<Host> host = weak.lock();
    if (host == nullptr) return;
    const auto* held_registry = orvex_host::host::state<std::shared_ptr<registry::WindowRegistry>>(*host);
    if (orvex_tabs::window_leaves::tabs_state_of(*host) == nullptr || held_registry == nullptr || !*held_registry) {
      // Nothing to track yet (and nothing logged every tick): look again later.
      host.reset();
      std::this_thread::sleep_for(kHoverIdle);
      continue;
    }
    bool any = false;
    bool hovered = false;
    bool held = false;
    if (auto both = lock(*host)) {
      for (const WindowInfo& record : both->state->windows) {
        if (record.kind == WindowKind::Browser && !record.host_id) {
          any = true;
          break;
        }
      }
      hovered = both->sidebars->hovered.has_value();
      held = both->sidebars->held;
    }
    if (!any) {
      if (hovered) moved(*host, std::nullopt);
      host.reset();
      std::this_thread::sleep_for(kHoverIdle);
      continue;
    }
    if (!origin || tick % kOriginRefreshTicks == 0) origin = registry::main_window_origin(*host);
    ++tick;
    const std::optional<Point> pointer = seams::leaves(*host)->cursor(*host);
    if (!held) {
      if (!pointer || !origin) {
        moved(*host, std::nullopt);
      } else {
        moved(*host, locate(*host, pointer->x - origin->x, pointer->y - origin->y));
      }
    }
    host.reset();
    std::this_thread::sleep_for(kHoverTick);
  }
}

void spawn(Host& host) {
  std::weak_ptr<Host> weak = host.arc();
  try {
    orvex_thread::start(kHoverThreadName, [weak = std::move(weak)]() mutable { track(std::move(weak)); }).detach();
  } catch (const std::system_error& e) {
    ORVEX_LOG_WARN(kLogTarget, "tab sidebar: no pointer tracking ({}); no peek and no tags over pages", e.what());
  }
}

}  // namespace orvex_tabs::windows::tabs::sidebar::hover

namespace orvex_tabs::windows::tabs::sidebar::page {

namespace {

std::mutex APPLIED_MU;
std::map<std::string, Mask, std::less<>> APPLIED;  // guarded by APPLIED_MU

orvex_native_views::Rect native(const WindowRect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

Mask mask(const PagePlan& plan, const WindowRect& window, Point drawn, const Bounds& clip) {
  const double ex = plan.page.x + (drawn.x - window.x) + plan.dx;
  const double ey = plan.page.y + (drawn.y - window.y) + plan.dy;
  const double lo_x = std::max({ex, drawn.x + kMaskInset, clip.left});
  const double lo_y = std::max({ey, drawn.y + kMaskInset, clip.top});
  const double hi_x = std::min({ex + plan.page.width, drawn.x + window.width - kMaskInset, clip.right});
  const double hi_y = std::min({ey + plan.page.height, drawn.y + window.height - kMaskInset, clip.bottom});
  Mask out;
  out.visible = WindowRect{lo_x - ex, lo_y - ey, std::max(hi_x - lo_x, 0.0), std::max(hi_y - lo_y, 0.0)};
  out.clipped = !(std::abs(lo_x - ex) < kMaskTolerance && std::abs(lo_y - ey) < kMaskTolerance &&
                  std::abs(out.visible.width - plan.page.width) < kMaskTolerance &&
                  std::abs(out.visible.height - plan.page.height) < kMaskTolerance);
  out.holes.reserve(plan.holes.size());
  for (const WindowRect& hole : plan.holes) {
    out.holes.push_back(WindowRect{drawn.x + hole.x - ex, drawn.y + hole.y - ey, hole.width, hole.height});
  }
  if (plan.band && out.visible.height > 0) {
    out.band = Band{WindowRect{0, 0, plan.page.width, std::min(plan.page.height, kBandDepth)},
                    orvex_desktop_chrome::tab_sidebar::band_grab(plan.page.width)};
  }
  out.radius = plan.radius;
  return out;
}

void apply(orvex_native_views::NativeViews& views, std::string_view label, const Mask& m, double dx, double dy) {
  views.translate_layer(label, dx, dy);
  views.set_draw_offset(label, dx, dy);
  {
    std::lock_guard lock(APPLIED_MU);
    if (auto found = APPLIED.find(label); found != APPLIED.end()) {
      if (found->second == m) return;
      found->second = m;
    } else {
      APPLIED.emplace(std::string(label), m);
    }
  }
  orvex_native_views::PageShape shape;
  const bool shaped = m.clipped || !m.holes.empty() || m.band;
  if (shaped) {
    shape.body = native(m.visible);
    if (m.clipped || !m.holes.empty()) {
      for (const WindowRect& hole : m.holes) shape.holes.push_back(native(hole));
    }
    shape.radius = m.radius;
  }
  views.shape_page(label, shape);
  if (!shaped) {
    views.set_hit_shape(label, std::nullopt);
    return;
  }
  orvex_native_views::HitShape hit;
  hit.body = native(m.visible);
  if (m.band) hit.holes.push_back(native(m.band->top));
  for (const WindowRect& hole : m.holes) hit.holes.push_back(native(hole));
  views.set_hit_shape(label, std::move(hit));
}

void forget(std::string_view label) {
  std::lock_guard lock(APPLIED_MU);
  if (auto found = APPLIED.find(label); found != APPLIED.end()) APPLIED.erase(found);
}

void Mask::apply(orvex_native_views::NativeViews& views, std::string_view label, double dx, double dy) const {
  page::apply(views, label, *this, dx, dy);
}

void Mask::note_commit(std::chrono::nanoseconds took) {
  PAGE_COMMITS.fetch_add(1);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(took);
  const auto rest = took - seconds;
  LAST_COMMIT_US.store(static_cast<std::uint64_t>(seconds.count()) * 1'000'000 +
                       static_cast<std::uint64_t>(rest.count()) / 1000);
}

}  // namespace orvex_tabs::windows::tabs::sidebar::page

namespace orvex_tabs::window_leaves {

std::unique_ptr<orvex_windows::windows::tabs::sidebar::PageMask> Layout::mask(
    const orvex_desktop_chrome::WindowRect& window, double drawn_x, double drawn_y, double left, double top,
    double right, double bottom) const {
  namespace page = orvex_tabs::windows::tabs::sidebar::page;
  return std::make_unique<Mask>(page::mask(plan_, window, {drawn_x, drawn_y}, page::Bounds{left, top, right, bottom}));
}

void Layout::forget(std::string_view label) const { orvex_tabs::windows::tabs::sidebar::page::forget(label); }

void Mask::apply(orvex_native_views::NativeViews& views, std::string_view label, double dx, double dy) const {
  mask_.apply(views, label, dx, dy);
}

void Mask::note_commit(std::chrono::nanoseconds took) const {
  orvex_tabs::windows::tabs::sidebar::page::Mask::note_commit(took);
}

}  // namespace orvex_tabs::window_leaves
