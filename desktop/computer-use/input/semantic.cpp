#include "desktop/computer-use/input/semantic.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "desktop/computer-use/input/actions.h"
#include "desktop/computer-use/input/light_drag.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/computer-use/input/points.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/quiet_eval.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/ascii.h"

namespace orvex_computer_use::input::semantic {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

// At most this many names of what a chrome offers go into a "not_found" message.
constexpr std::size_t kMaxOffers = 12;

constexpr std::string_view kSelectFocused =
    "(() => { const el = document.activeElement; if (el && el.select) { el.select(); return true; } return false; })()";

// The answer of a quiet evaluation: its "value" when it has one, else the result itself.
Value unwrapped(Value result) {
  if (const Value* v = result.find("value")) return *v;
  return result;
}

double number_at(const Value& v, std::string_view key) {
  const Value* found = v.find(key);
  if (found == nullptr || !found->is_number()) return 0;
  return found->to_f64().value_or(0);
}

// " (drawn as a widget, covered, ...)" from the window's placement; empty when nothing applies.
std::string state_words(Host& host, std::string_view window_id) {
  const std::optional<orvex_windows::windows::ContentPlacement> p =
      orvex_windows::windows::content_placement(host, window_id);
  if (!p) return {};
  std::string words;
  const auto add = [&](bool applies, std::string_view word) {
    if (!applies) return;
    if (!words.empty()) words += ", ";
    words += word;
  };
  add(p->compact, "drawn as a widget");
  add(p->covered, "covered");
  add(!p->on_screen, "on another workspace");
  add(p->sliding, "mid-slide");
  return words.empty() ? std::string() : " (" + words + ")";
}

// "; its chrome offers a, b" from the locator's miss list; empty without a list.
std::string offers(const Value& answer) {
  const Value* miss = answer.find("miss");
  if (miss == nullptr || !miss->is_array()) return {};
  std::string names;
  std::size_t n = 0;
  for (const Value& name : miss->as_array()) {
    if (!name.is_string()) continue;
    if (n == kMaxOffers) break;
    if (n++ > 0) names += ", ";
    names += name.as_string();
  }
  return n == 0 ? std::string("; its chrome offers nothing named") : "; its chrome offers " + names;
}

bool is_address(std::string_view lower) { return lower == "url" || lower == "addressbar" || lower == "address"; }

Value rounded_rect(const WindowRect& r) {
  return Value(Object{{"x", std::llround(r.x)},
                      {"y", std::llround(r.y)},
                      {"w", std::llround(r.width)},
                      {"h", std::llround(r.height)}});
}

}  // namespace

Wanted wanted_for(std::string_view control) {
  const std::string name = orvex_text::ascii_lower(control);
  if (name == "url" || name == "address" || name == "addressbar") return Wanted{{"address", "enter a url"}, false};
  if (name == "grab" || name == "drag" || name == "title" || name == "titlebar") return Wanted{{"drag to move"}, true};
  if (name == "close") return Wanted{{"close"}, false};
  if (name == "expand" || name == "maximise" || name == "maximize") return Wanted{{"maximise", "maximize"}, false};
  if (name == "restore") return Wanted{{"restore"}, false};
  return Wanted{{name}, false};
}

std::string locator_js(const Wanted& wanted) {
  Array labels;
  for (const std::string& label : wanted.labels) labels.emplace_back(label);
  return "(() => { const W=" + page_scripts::json_text(Value(std::move(labels))) +
         ", G=" + (wanted.grab ? "true" : "false") + ";\n" + std::string(page_scripts::script("locator.js"));
}

orvex_engine::Task<std::expected<light::Point, ApiError>> control_point(Host& host, std::string window_id,
                                                                       std::string control) {
  std::expected<Value, ApiError> located =
      co_await orvex_windows::quiet_eval::frame(host, window_id, locator_js(wanted_for(control)));
  if (!located) co_return std::unexpected(std::move(located.error()));
  const Value answer = unwrapped(std::move(*located));
  if (!answer.is_object() || answer.find("miss") != nullptr) {
    co_return std::unexpected(ApiError(code::not_found, "window " + window_id + " has no " + control +
                                                            " right now" + state_words(host, window_id) +
                                                            offers(answer)));
  }
  co_return light::frame_to_content(host, window_id, number_at(answer, "x"), number_at(answer, "y"));
}

orvex_engine::Task<light::Answer> click_control(Host& host, std::string window_id, std::string control) {
  const std::expected<light::Point, ApiError> at = co_await control_point(host, window_id, control);
  if (!at) co_return std::unexpected(at.error());
  // The settings' default mode: a command's own "mode" counted only at the consent gate.
  std::optional<std::string> mode;
  std::optional<std::string> button = std::string("left");
  light::Answer clicked = co_await click_in(host, window_id, at->x, at->y, std::move(button), 1, true, false,
                                            std::move(mode));
  if (clicked && is_address(orvex_text::ascii_lower(control))) {
    (void)co_await orvex_windows::quiet_eval::frame(host, window_id, std::string(kSelectFocused));
  }
  co_return clicked;
}

std::optional<WindowRect> rendered(Host& host, std::string_view window_id) {
  const std::optional<orvex_windows::windows::ContentPlacement> p =
      orvex_windows::windows::content_placement(host, window_id);
  if (!p) return std::nullopt;
  return p->frame;
}

std::optional<light::Point> destination(Host& host, std::string_view place, double width, double height) {
  const std::string name = orvex_text::ascii_lower(place);
  const bool left = name == "left" || name == "far-left" || name == "left-edge";
  const bool right = name == "right" || name == "far-right" || name == "right-edge";
  const bool centre = name == "center" || name == "centre" || name == "middle";
  if (!left && !right && !centre) return std::nullopt;
  const Value area = orvex_windows::windows::viewport(host);
  const Value* ax = area.find("x");
  const Value* ay = area.find("y");
  const Value* aw = area.find("width");
  const Value* ah = area.find("height");
  if (ax == nullptr || ay == nullptr || aw == nullptr || ah == nullptr || !ax->is_number() || !ay->is_number() ||
      !aw->is_number() || !ah->is_number()) {
    return std::nullopt;
  }
  const double x = ax->to_f64().value_or(0);
  const double y = ay->to_f64().value_or(0);
  const double w = aw->to_f64().value_or(0);
  const double h = ah->to_f64().value_or(0);
  const double to_y = y + (h - height) / 2;
  if (left) return light::Point{x, to_y};
  if (right) return light::Point{x + w - width, to_y};
  return light::Point{x + (w - width) / 2, to_y};
}

orvex_engine::Task<light::Answer> drag_window_to(Host& host, std::string window_id, std::string place) {
  const orvex_clock::Clock& clock = platform::real_input(host).clock();
  int passes = 0;
  double last_gap = std::numeric_limits<double>::infinity();
  bool stalled = false;
  double gap = 0;
  WindowRect at;
  for (;;) {
    const std::optional<WindowRect> measured = rendered(host, window_id);
    if (!measured) co_return std::unexpected(ApiError(code::not_found, "no window " + window_id));
    at = *measured;
    const std::optional<light::Point> target = destination(host, place, at.width, at.height);
    if (!target) co_return std::unexpected(ApiError(code::invalid_args, "unknown place " + orvex_json::quoted(place)));
    const double dx = target->x - at.x;
    const double dy = target->y - at.y;
    gap = std::hypot(dx, dy);
    if (gap < kCloseEnough || passes >= kMaxPasses) break;
    if (passes > 0 && last_gap - gap < kStallGain) {
      stalled = true;
      break;
    }
    last_gap = gap;
    const std::expected<light::Point, ApiError> handle = co_await control_point(host, window_id, "grab");
    if (!handle) co_return std::unexpected(handle.error());
    const light::Point to{handle->x + dx, handle->y + dy};
    const light::Answer dragged = co_await light::drag(host, window_id, *handle, to, "left", kDragSteps);
    if (!dragged) co_return std::unexpected(dragged.error());
    ++passes;
    co_await orvex_engine::sleep_until(clock, clock.steady_now() + kPassPause);
  }
  co_return Value(Object{{"ok", gap < kCloseEnough},
                         {"passes", passes},
                         {"gap", std::llround(gap)},
                         {"stalled", stalled},
                         {"at", rounded_rect(at)}});
}

orvex_engine::Task<light::Answer> fill(Host& host, std::string window_id, std::string ref, std::string value) {
  const std::string script = "(window.__wmAgent && window.__wmAgent.fill) ? window.__wmAgent.fill(" +
                             page_scripts::json_text(std::string_view(ref)) + ", " +
                             page_scripts::json_text(std::string_view(value)) + ") : null";
  std::expected<Value, ApiError> filled = co_await orvex_windows::quiet_eval::browser(host, window_id, script);
  if (!filled) co_return std::unexpected(std::move(filled.error()));
  Value answer = unwrapped(std::move(*filled));
  const std::string* reason = answer.string_at("reason");
  if (reason != nullptr && *reason == "no_option") {
    std::string options;
    if (const Value* listed = answer.find("options"); listed != nullptr && listed->is_array()) {
      bool first = true;
      for (const Value& option : listed->as_array()) {
        if (!option.is_string()) continue;
        if (!first) options += ", ";
        first = false;
        options += option.as_string();
      }
    }
    co_return std::unexpected(
        ApiError("no_option", "that list has no option " + orvex_json::quoted(value) + "; it offers " + options));
  }
  co_return answer;
}

}  // namespace orvex_computer_use::input::semantic
