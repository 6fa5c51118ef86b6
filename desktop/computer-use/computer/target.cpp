#include "desktop/computer-use/computer/target.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "desktop/computer-use/computer/access.h"
#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::computer::target {

namespace {

namespace code = orvex_wm_types::error::code;
using input::CanvasPoint;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;

ApiError invalid(std::string message) { return ApiError(code::invalid_args, std::move(message)); }

bool given(const Value& args, std::string_view key) {
  const Value* v = args.find(key);
  return v != nullptr && !v->is_null();
}

// The window id the arguments name: a number's decimal text, or a non-empty text.
std::optional<std::string> window_id_arg(const Value& args) {
  const Value* v = args.find("windowId");
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->number_text();
  if (v->is_string() && !v->as_string().empty()) return v->as_string();
  return std::nullopt;
}

// The window to act on among the application's, when the arguments name none.
std::optional<std::string> default_window(Host& host, std::string_view key, std::string_view app) {
  const std::vector<WindowInfo> windows = access::windows_of(host, app);
  const auto among = [&](const std::optional<std::string>& id) {
    return id && std::ranges::any_of(windows, [&](const WindowInfo& w) { return w.id == *id; });
  };
  if (std::optional<std::string> last = session::window_for_app(key, app); among(last)) return last;
  if (std::optional<std::string> focused = orvex_windows::windows::focused_window_id(host); among(focused)) {
    return focused;
  }
  for (const WindowInfo& w : windows) {
    if (!w.host_id) return w.id;
  }
  return std::nullopt;
}

ApiError no_screenshot(const WindowTarget& target) {
  return ApiError("no_screenshot", "coordinates and element indexes refer to the last screenshot of the window, and " +
                                       target.window_id + " has none yet: call wm.computer.app.screenshot({ app: " +
                                       orvex_json::quoted(target.app) + ", windowId: " + orvex_json::quoted(target.window_id) +
                                       " }) first");
}

std::string rounded(double v) { return std::to_string(static_cast<std::int64_t>(std::round(v))); }

// What `aim` reads from the session in one step.
struct Remembered {
  std::optional<session::WindowCapture> frame;
  std::optional<session::Point> pointer;
};

Result<Aim> point_aim(const WindowTarget& target, const Value& coordinate,
                      const std::optional<session::WindowCapture>& frame) {
  const orvex_json::Array* pair = coordinate.if_array();
  if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_number() || !(*pair)[1].is_number()) {
    return std::unexpected(invalid("coordinate is [x, y], two numbers"));
  }
  const double x = (*pair)[0].to_f64().value_or(NAN);
  const double y = (*pair)[1].to_f64().value_or(NAN);
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0) {
    return std::unexpected(invalid("coordinate must be finite and non-negative"));
  }
  if (!frame) return std::unexpected(no_screenshot(target));
  if (!(x < frame->frame_width) || !(y < frame->frame_height)) {
    using input::page_scripts::plain;
    return std::unexpected(ApiError(code::point_out_of_bounds, "(" + plain(x) + ", " + plain(y) + ") is outside the " +
                                                                   rounded(frame->frame_width) + "\u00d7" +
                                                                   rounded(frame->frame_height) +
                                                                   " frame of the last screenshot of " +
                                                                   target.window_id + "; take a new screenshot"));
  }
  // -0.0 is taken as 0.
  return Aim{CanvasPoint{x + 0.0, y + 0.0}};
}

Result<Aim> element_aim(const WindowTarget& target, const Value& index,
                        const std::optional<session::WindowCapture>& frame) {
  const std::optional<std::uint64_t> n = index.is_number() ? index.to_u64() : std::nullopt;
  if (!n) return std::unexpected(invalid("elementIndex is the [N] of an element"));
  if (!frame) return std::unexpected(no_screenshot(target));
  for (const elements::Element& e : frame->elements) {
    if (e.index == *n) return Aim{e};
  }
  return std::unexpected(ApiError(
      code::no_such_element, "the last screenshot of " + target.window_id + " has no element [" + std::to_string(*n) +
                                 "]; take a new screenshot, or use wm.computer.app.axFind"));
}

}  // namespace

Surface surface_of(WindowKind kind) {
  switch (kind) {
    case WindowKind::Browser:
    case WindowKind::Pdf:
    case WindowKind::App:
      return Surface::page;
    case WindowKind::Terminal:
      return Surface::terminal;
    default:
      return Surface::frame;
  }
}

std::optional<CanvasPoint> Aim::point() const {
  if (const auto* p = std::get_if<CanvasPoint>(&where)) return *p;
  if (const auto* e = std::get_if<elements::Element>(&where)) return CanvasPoint{e->x, e->y};
  return std::nullopt;
}

std::optional<act::Target> Aim::as_target() const {
  if (const auto* p = std::get_if<CanvasPoint>(&where)) return act::Target{*p};
  if (const auto* e = std::get_if<elements::Element>(&where)) return act::Target{*e};
  if (std::holds_alternative<act::Focused>(where)) return act::Target{act::Focused{}};
  return std::nullopt;
}

Result<WindowTarget> window(Host& host, std::string_view key, const Value& args) {
  const std::string* given_app = args.string_at("app");
  if (given_app == nullptr || orvex_text::trim(*given_app).empty()) {
    return std::unexpected(invalid(
        "app is required: a granted app such as \"orvex.browser\" (see wm.computer.listGrantedApplications())"));
  }
  const std::optional<std::string> app = access::canonical(host, *given_app);
  if (!app) return std::unexpected(results::not_granted(*given_app));
  if (!session::is_granted(key, *app)) return std::unexpected(results::not_granted(*app));

  std::optional<std::string> id = window_id_arg(args);
  if (!id) {
    id = default_window(host, key, *app);
    if (!id) {
      return std::unexpected(ApiError("no_such_window", *app +
                                                            " has no open window; open one with "
                                                            "wm.computer.openApplication({ app: " +
                                                            orvex_json::quoted(*app) + " })"));
    }
  }
  const std::expected<WindowInfo, ApiError> found = orvex_windows::windows::find_window(host, *id);
  if (!found) {
    return std::unexpected(ApiError("no_such_window", "no window " + *id + "; wm.computer.app.listWindows({ app: " +
                                                          orvex_json::quoted(*app) + " }) lists them"));
  }
  if (*app != "orvex") {
    const std::string owner = access::app_of(*found);
    if (owner != *app) return std::unexpected(invalid("window " + *id + " belongs to " + owner + ", not " + *app));
  }

  std::string content_id = orvex_windows::windows::tabs::content_target_of(host, *id);
  std::optional<WindowInfo> content;
  if (content_id != *id) {
    if (auto shown = orvex_windows::windows::find_window(host, content_id)) content = std::move(*shown);
  }
  if (input::guard::protected_name(found->kind)) {
    return std::unexpected(input::guard::protected_window(found->id, found->kind));
  }
  if (content && input::guard::protected_name(content->kind)) {
    return std::unexpected(input::guard::protected_window(content->id, content->kind));
  }
  // An unknown content target leaves the window's own kind to decide.
  const Surface surface = surface_of(content ? content->kind : found->kind);
  if (!content) content_id = *id;

  // The content target is locked; the chosen window (perhaps a tab's host) is the app's window.
  session::with(key, [&](session::Session& s) {
    s.locks.emplace(content_id);
    s.app_windows.insert_or_assign(*app, *id);
  });
  return WindowTarget{.app = *app, .window_id = std::move(content_id), .surface = surface};
}

Result<Aim> aim(std::string_view key, const WindowTarget& target, const Value& args) {
  const bool coordinate = given(args, "coordinate");
  const bool element = given(args, "elementIndex");
  const bool focus = given(args, "target");
  if (static_cast<int>(coordinate) + static_cast<int>(element) + static_cast<int>(focus) > 1) {
    return std::unexpected(invalid("coordinate, elementIndex and target are mutually exclusive; pass one"));
  }
  const Remembered remembered = session::with(key, [&](session::Session& s) {
    Remembered r;
    if (auto f = s.captures.find(target.window_id); f != s.captures.end()) r.frame = f->second;
    if (auto p = s.pointer_at.find(target.window_id); p != s.pointer_at.end()) r.pointer = p->second;
    return r;
  });
  if (coordinate) return point_aim(target, *args.find("coordinate"), remembered.frame);
  if (element) return element_aim(target, *args.find("elementIndex"), remembered.frame);
  if (focus) {
    const Value& t = *args.find("target");
    if (t.is_string() && t.as_string() == "focused") return Aim{act::Focused{}};
    return std::unexpected(invalid("target is \"focused\""));
  }
  if (!remembered.pointer) return Aim{Nowhere{}};
  const session::Point at = *remembered.pointer;
  if (remembered.frame) {
    for (const elements::Element& e : remembered.frame->elements) {
      if (std::abs(e.x - at.x) < 0.5 && std::abs(e.y - at.y) < 0.5) return Aim{e};
    }
  }
  return Aim{CanvasPoint{at.x, at.y}};
}

void landed(std::string_view key, const WindowTarget& target, double x, double y) {
  session::landed(key, target.window_id, x, y);
}

std::optional<elements::Element> element_at(std::string_view key, const WindowTarget& target, double x, double y) {
  return session::element_at(key, target.window_id, x, y);
}

}  // namespace orvex_computer_use::computer::target
