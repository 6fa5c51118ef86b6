#include "desktop/computer-use/computer/observe.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "desktop/computer-use/computer/access.h"
#include "desktop/computer-use/computer/elements.h"
#include "desktop/computer-use/computer/images.h"
#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/light.h"
#include "desktop/windows/api.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::computer::observe {

namespace {

namespace win = orvex_windows::windows;
namespace code = orvex_wm_types::error::code;

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using target::Surface;
using target::WindowTarget;

inline constexpr std::string_view kZoomNote = "for reading only: keep clicking with coordinates from the screenshot";

std::int64_t whole(double v) { return std::llround(v); }

// The window's frame as the screenshot measures it, with the offset of its page inside it.
struct Frame {
  double width = 0;
  double height = 0;
  double dx = 0;  // content origin minus frame origin
  double dy = 0;
};

// A window with a page is measured by its content placement; one its frame draws whole (a
// viewer, an editor, a terminal) has no content placement and is measured by its displayed
// rectangle, with nothing inside it to offset.
std::optional<Frame> frame_of(Host& host, std::string_view window_id) {
  if (const std::optional<win::ContentPlacement> p = win::content_placement(host, window_id)) {
    return Frame{p->frame.width, p->frame.height, p->page.x - p->frame.x, p->page.y - p->frame.y};
  }
  if (const std::optional<win::WindowRect> shown = win::displayed_rect(host, window_id)) {
    return Frame{shown->width, shown->height, 0, 0};
  }
  return std::nullopt;
}

// The page's visible text, cut by the page itself.
std::string visible_text_js() {
  return R"js((() => (document.body ? document.body.innerText : '').replace(/\n{3,}/g, '\n\n').slice(0, )js" +
         std::to_string(kVisibleText) + "))()";
}

std::string not_answered(std::string_view window_id, std::string_view advice) {
  return std::string(window_id) + " did not answer; " + std::string(advice);
}

// What the capture scripts found: the whole list, the page title and how many the pages reported.
struct Found {
  std::vector<elements::Element> list;
  std::string title;
  std::uint64_t total = 0;
};

orvex_engine::Task<Result<Found>> read_frame(Host& host, const WindowTarget& target, const Frame& frame) {
  const std::string& id = target.window_id;
  if (target.surface != Surface::page) {
    std::string script = target.surface == Surface::terminal ? elements::terminal_js() : elements::capture_js();
    std::optional<Value> answer = co_await capture(host, id, std::move(script), true);
    if (!answer) {
      co_return std::unexpected(ApiError(code::browser_error, not_answered(id, "take the screenshot again")));
    }
    elements::Capture parsed = elements::parse(*answer, true, 0, 0, 0);
    co_return Found{std::move(parsed.elements), std::move(parsed.page_title), parsed.total};
  }
  std::optional<Value> content = co_await capture(host, id, elements::capture_js(), false);
  std::optional<Value> chrome = co_await capture(host, id, elements::capture_js(), true);
  if (!content && !chrome) {
    co_return std::unexpected(ApiError(
        code::browser_error,
        not_answered(id, "it may still be loading. Wait briefly and take the screenshot again")));
  }
  Found found;
  if (content) {
    elements::Capture parsed = elements::parse(*content, false, 0, frame.dx, frame.dy);
    found = Found{std::move(parsed.elements), std::move(parsed.page_title), parsed.total};
  }
  if (chrome) {
    // The frame's elements are numbered on from the page's, so that every index names one element.
    elements::Capture parsed = elements::parse(*chrome, true, found.list.size(), 0, 0);
    for (elements::Element& e : parsed.elements) {
      if (found.list.size() >= elements::kKeepLimit) break;
      found.list.push_back(std::move(e));
      ++found.total;
    }
  }
  co_return found;
}

// {"x", "y", "width", "height"}, each rounded.
Value bounds_of(const win::WindowRect& rect) {
  return Value(orvex_json::Object{{"x", whole(rect.x)},
                                  {"y", whole(rect.y)},
                                  {"width", whole(rect.width)},
                                  {"height", whole(rect.height)}});
}

bool listed_kind(WindowKind kind) {
  switch (kind) {
    case WindowKind::Browser:
    case WindowKind::Terminal:
    case WindowKind::Viewer:
    case WindowKind::Editor:
    case WindowKind::Pdf:
    case WindowKind::App:
      return true;
    default:
      return false;
  }
}

ApiError no_screenshot(const WindowTarget& target) {
  return ApiError("no_screenshot", "take wm.computer.app.screenshot({ app: \"" + target.app + "\", windowId: \"" +
                                       target.window_id +
                                       "\" }) first: zoom regions and axFind read the last screenshot");
}

}  // namespace

orvex_engine::Task<std::optional<Value>> capture(Host& host, std::string window_id, std::string script, bool frame) {
  input::light::Answer answer = co_await input::light::eval_in(host, std::move(window_id), std::move(script), frame);
  if (!answer) co_return std::nullopt;
  const Value* value = answer->find("value");
  if (value == nullptr) co_return std::nullopt;
  co_return *value;
}

orvex_engine::Task<Result<Value>> screenshot(Host& host, Caller caller, std::string key, WindowTarget target,
                                             Value args) {
  const Result<double> scale = images::scale_arg(args);
  if (!scale) co_return std::unexpected(scale.error());
  const std::string& id = target.window_id;
  const std::optional<Frame> frame = frame_of(host, id);
  if (!frame) co_return std::unexpected(ApiError("no_such_window", id + " has no placement"));

  Result<Found> found = co_await read_frame(host, target, *frame);
  if (!found) co_return std::unexpected(std::move(found.error()));
  const elements::Inline shown = elements::inline_list(found->list, found->total);
  const std::uint64_t count = found->list.size();

  // Stored before the picture is taken: a picture that fails or cannot be taken leaves the
  // element list usable.
  session::store_capture(key, id, session::WindowCapture{found->list, frame->width, frame->height});

  Value image;
  std::optional<std::string> note = not_on_screen(host, id);
  if (!note) {
    Result<images::Image> picture = co_await orvex_engine::blocking(
        [&host, &caller, &id, scale = *scale] { return images::window(host, caller, id, scale); });
    if (picture) {
      image = picture->to_json(*scale);
    } else {
      note = "no image (" + picture.error().code + ": " + picture.error().message +
             "); the frame and the element list are set all the same";
    }
  }

  orvex_json::Array lines;
  lines.reserve(shown.lines.size());
  for (const std::string& line : shown.lines) lines.emplace_back(line);
  orvex_json::Object answer;
  answer.push_back("app", Value(target.app));
  answer.push_back("windowId", Value(id));
  answer.push_back("title", Value(std::move(found->title)));
  answer.push_back("frame",
                   Value(orvex_json::Object{{"width", whole(frame->width)}, {"height", whole(frame->height)}}));
  answer.push_back("image", std::move(image));
  answer.push_back("elements", Value(std::move(lines)));
  answer.push_back("elementCount", Value(count));
  if (shown.more > 0) {
    answer.push_back("more", Value(std::to_string(shown.more) +
                                   " more interactive elements; wm.computer.app.axFind({ app, role, titleContains "
                                   "}) searches the whole capture"));
  }
  if (note) answer.push_back("imageNote", Value(std::move(*note)));

  if (target.surface != Surface::terminal) {
    const std::optional<Value> text = co_await capture(host, id, visible_text_js(), target.surface == Surface::frame);
    if (text && text->is_string() && !orvex_text::trim(text->as_string()).empty()) {
      answer.push_back("visibleText", *text);
    }
  }
  co_return results::success(Value(std::move(answer)));
}

Result<Value> list_windows(Host& host, std::string_view key, const Value& args) {
  const std::string* name = args.string_at("app");
  if (name == nullptr) return std::unexpected(ApiError(code::invalid_args, "app is required"));
  const std::optional<std::string> app = access::canonical(host, *name);
  if (!app) return std::unexpected(results::not_granted(*name));
  if (!session::is_granted(key, *app)) return std::unexpected(results::not_granted(*app));

  const std::optional<std::string> active = orvex_windows::seams::workspaces::active_id(host);
  const std::optional<std::string> focused = win::focused_window_id(host);
  const orvex_desktop_model::UiState ui = win::ui_state(host);

  orvex_json::Array entries;
  for (const WindowInfo& w : ui.windows) {
    if (!listed_kind(w.kind)) continue;
    if (*app != "orvex" && access::app_of(w) != *app) continue;
    std::string title = orvex_computer_use::windows::tabs::shown_title(host, w.id).value_or(w.url.value_or(""));
    const bool minimized = w.gadget || w.widget;
    const bool off_space = !w.sticky && (!w.workspace_id || !active || *w.workspace_id != *active);
    const Value bounds = bounds_of(w.rect);
    orvex_json::Array tab_ids;
    for (const std::string& tab : w.tabs) tab_ids.emplace_back(tab);
    orvex_json::Object entry;
    entry.push_back("windowId", Value(w.id));
    entry.push_back("title", Value(std::move(title)));
    entry.push_back("kind", Value(access::kind_name(w.kind)));
    entry.push_back("isMain", Value(focused && *focused == w.id));
    entry.push_back("isMinimized", Value(minimized));
    entry.push_back("isOffSpace", Value(off_space));
    entry.push_back("isAuxiliary", Value(false));
    entry.push_back("bounds", bounds);
    entry.push_back("tabs", Value(std::move(tab_ids)));
    entry.push_back("activeTab", w.active_tab ? Value(*w.active_tab) : Value());
    entries.emplace_back(std::move(entry));

    for (const std::string& tab_id : w.tabs) {
      if (tab_id == w.id) continue;
      const std::expected<WindowInfo, ApiError> tab = win::find_window(host, tab_id);
      if (!tab) continue;
      orvex_json::Object tab_entry;
      tab_entry.push_back("windowId", Value(tab->id));
      tab_entry.push_back("title", Value(tab->title ? *tab->title : tab->url.value_or("")));
      tab_entry.push_back("kind", Value(access::kind_name(tab->kind)));
      tab_entry.push_back("hostId", Value(w.id));
      tab_entry.push_back("isHiddenTab", Value(!w.active_tab || *w.active_tab != tab_id));
      tab_entry.push_back("isMain", Value(false));
      tab_entry.push_back("isMinimized", Value(minimized));
      tab_entry.push_back("isOffSpace", Value(off_space));
      tab_entry.push_back("isAuxiliary", Value(false));
      tab_entry.push_back("bounds", bounds);
      entries.emplace_back(std::move(tab_entry));
    }
  }
  return results::success(Value(orvex_json::Object{{"app", Value(*app)}, {"windows", Value(std::move(entries))}}));
}

std::optional<std::string> not_on_screen(Host& host, std::string_view window_id) {
  const std::string top = win::tabs::top_level_id(host, window_id);
  if (win::tabs::content_target_of(host, top) != window_id) {
    return std::string(window_id) +
           " is a tab its window is not showing: the element list is read from its page, but its image needs "
           "wm.tabs.activate (or wm.tabs.capture, behind its permission card)";
  }
  const std::expected<Value, ApiError> placement = win::window_placement(host, window_id);
  if (!placement) return std::nullopt;
  const Value* on_active = placement->find("onActiveWorkspace");
  if (on_active != nullptr && on_active->is_bool() && !on_active->as_bool()) {
    return std::string(window_id) +
           " is on another workspace (off-Space): the element list is read from its page, but its image needs "
           "wm.workspace.switch";
  }
  return std::nullopt;
}

orvex_engine::Task<Result<Value>> zoom(Host& host, Caller caller, std::string key, WindowTarget target, Value args) {
  const std::optional<session::WindowCapture> last = session::capture_of(key, target.window_id);
  if (!last) co_return std::unexpected(no_screenshot(target));
  const Result<images::Region> region = images::region_arg(args, last->frame_width, last->frame_height);
  if (!region) co_return std::unexpected(region.error());
  const Result<double> scale = images::scale_arg(args);
  if (!scale) co_return std::unexpected(scale.error());
  if (std::optional<std::string> why = not_on_screen(host, target.window_id)) {
    co_return std::unexpected(ApiError("not_on_screen", std::move(*why)));
  }
  Result<images::Image> picture =
      co_await orvex_engine::blocking([&host, &caller, &target, &region, &last, scale = *scale] {
        return images::window_zoom(host, caller, target.window_id, *region, last->frame_width, last->frame_height,
                                   scale);
      });
  if (!picture) co_return std::unexpected(std::move(picture.error()));
  orvex_json::Object answer;
  answer.push_back("windowId", Value(target.window_id));
  answer.push_back("region", region->to_json());
  answer.push_back("image", picture->to_json(*scale));
  answer.push_back("note", Value(kZoomNote));
  co_return results::success(Value(std::move(answer)));
}

Result<Value> ax_find(std::string_view key, const WindowTarget& target, const Value& args) {
  const std::optional<session::WindowCapture> last = session::capture_of(key, target.window_id);
  if (!last) return std::unexpected(no_screenshot(target));
  const std::string* role = args.string_at("role");
  const std::string* fragment = args.string_at("titleContains");
  const std::vector<elements::Element> matches =
      elements::find(last->elements, role ? std::optional<std::string_view>(*role) : std::nullopt,
                     fragment ? std::optional<std::string_view>(*fragment) : std::nullopt);
  orvex_json::Array lines;
  orvex_json::Array objects;
  for (const elements::Element& e : matches) {
    lines.emplace_back(e.line());
    objects.push_back(e.to_json());
  }
  orvex_json::Object answer;
  answer.push_back("windowId", Value(target.window_id));
  answer.push_back("matches", Value(std::move(lines)));
  answer.push_back("elements", Value(std::move(objects)));
  return results::success(Value(std::move(answer)));
}

}  // namespace orvex_computer_use::computer::observe

namespace orvex_computer_use::windows::tabs {

std::optional<std::string> shown_title(orvex_host::host::Host& host, std::string_view window_id) {
  auto state = orvex_windows::api::win_state(host);
  if (!state) return std::nullopt;
  const std::string shown = orvex_windows::windows::tabs::content_target(*state, window_id);
  const orvex_desktop_model::WindowInfo* record = state->find(shown);
  if (record == nullptr) return std::nullopt;
  if (record->title && !orvex_text::trim(*record->title).empty()) return *record->title;
  std::optional<orvex_windows::windows::PageTitle> page = state->page_title_of(shown);
  if (!page || page->title.empty()) return std::nullopt;
  return std::move(page->title);
}

}  // namespace orvex_computer_use::windows::tabs
