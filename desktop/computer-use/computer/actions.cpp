#include "desktop/computer-use/computer/actions.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/computer-use/computer/act.h"
#include "desktop/computer-use/computer/fields.h"
#include "desktop/computer-use/computer/keys.h"
#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/light.h"
#include "desktop/computer-use/input/light_drag.h"
#include "desktop/computer-use/input/light_keys.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/computer-use/input/points.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/windows/placement.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/quote.h"

namespace orvex_computer_use::computer::actions {

namespace {

namespace code = orvex_wm_types::error::code;
namespace light = input::light;
using input::CanvasPoint;
using orvex_json::Object;
using orvex_json::Value;
using target::Aim;
using target::Surface;
using target::WindowTarget;

using Answer = Result<Value>;

ApiError invalid(std::string message) { return ApiError(code::invalid_args, std::move(message)); }

Answer failed(ApiError error) { return std::unexpected(std::move(error)); }

// The member, or null.
Value member(const Value& answer, std::string_view key) {
  const Value* v = answer.find(key);
  return v != nullptr ? *v : Value(nullptr);
}

bool is_true(const Value& answer, std::string_view key) {
  const Value* v = answer.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

bool is_false(const Value& answer, std::string_view key) {
  const Value* v = answer.find(key);
  return v != nullptr && v->is_bool() && !v->as_bool();
}

// The answer's numbers "x" and "y".
std::optional<CanvasPoint> answer_point(const Value& answer) {
  const Value* x = answer.find("x");
  const Value* y = answer.find("y");
  if (x == nullptr || y == nullptr || !x->is_number() || !y->is_number()) return std::nullopt;
  return CanvasPoint{x->to_f64().value_or(0), y->to_f64().value_or(0)};
}

std::int64_t rounded(double v) { return static_cast<std::int64_t>(std::round(v)); }

// Writes the bytes to the terminal's shell.
Result<void> to_terminal(Host& host, const WindowTarget& target, std::string_view bytes) {
  std::expected<void, std::string> written = seams::Pty(host).write(target.window_id, bytes);
  if (!written) return std::unexpected(ApiError(code::pty_error, std::move(written.error())));
  return {};
}

// The focusing step: the layer it acted in and the focus script's answer.
struct Focusing {
  bool frame = false;
  Value answer;
};

orvex_engine::Task<Result<Focusing>> focus_in(Host& host, std::string key, WindowTarget target, Aim aim,
                                              bool refuse_password) {
  const std::optional<act::Target> aimed = aim.as_target();
  if (!aimed) co_return std::unexpected(act::no_target());
  const act::Window window = target.act_window();
  const bool frame = act::layer_for(host, window, *aimed);
  const fields::Pick pick = act::pick(host, window, frame, *aimed);
  Answer ran = co_await eval(host, target, fields::focus_js(pick, refuse_password), frame);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  if (std::optional<ApiError> refused = fields::refusal(*ran)) co_return std::unexpected(std::move(*refused));
  light::remember_layer(target.window_id, frame);
  if (const std::optional<CanvasPoint> at = aim.point()) target::landed(key, target, at->x, at->y);
  co_return Focusing{frame, std::move(*ran)};
}

// The point of the focused element, in frame coordinates.
orvex_engine::Task<Result<CanvasPoint>> focused_point(Host& host, WindowTarget target) {
  const bool frame = light::key_layer(target.window_id);
  const fields::Pick pick{.slot = std::nullopt, .point = std::nullopt, .focused = true};
  Answer ran = co_await eval(host, target, fields::focus_js(pick, false), frame);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  const std::optional<CanvasPoint> at = answer_point(*ran);
  if (!at) co_return std::unexpected(ApiError(code::no_such_element, "nothing in that window has focus"));
  co_return act::from_layer(host, target.act_window(), frame, *at);
}

// The centre of the window's page, in frame coordinates.
Result<CanvasPoint> content_centre(Host& host, const WindowTarget& target) {
  const std::optional<orvex_windows::windows::ContentPlacement> p =
      orvex_windows::windows::content_placement(host, target.window_id);
  if (!p) return std::unexpected(ApiError("no_such_window", target.window_id + " has no placement"));
  return CanvasPoint{p->page.x - p->frame.x + p->page.width / 2, p->page.y - p->frame.y + p->page.height / 2};
}

}  // namespace

orvex_engine::Task<Result<Value>> eval(Host& host, WindowTarget target, std::string script, bool frame) {
  Answer ran = co_await light::eval_in(host, target.window_id, std::move(script), frame);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  co_return light::value_of(std::move(*ran));
}

orvex_engine::Task<Result<Value>> focus(Host& host, std::string key, WindowTarget target, Aim aim,
                                        bool refuse_password) {
  Result<Focusing> done = co_await focus_in(host, std::move(key), std::move(target), std::move(aim), refuse_password);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::move(done->answer);
}

orvex_engine::Task<Result<Value>> click(Host& host, std::string key, WindowTarget target, Value args) {
  Result<std::string> button = act::button_arg(args);
  if (!button) co_return failed(std::move(button.error()));
  Result<int> count = act::count_arg(args);
  if (!count) co_return failed(std::move(count.error()));
  if (target.surface == Surface::terminal) {
    co_return failed(results::unsupported_canvas(
        "a terminal has no pointer surface in background mode; its keys and text go straight to its shell"));
  }
  Result<Aim> aim = target::aim(key, target, args);
  if (!aim) co_return failed(std::move(aim.error()));

  CanvasPoint at;
  if (std::holds_alternative<act::Focused>(aim->where)) {
    Result<CanvasPoint> focused = co_await focused_point(host, target);
    if (!focused) co_return failed(std::move(focused.error()));
    at = *focused;
  } else if (const std::optional<CanvasPoint> point = aim->point()) {
    at = *point;
  } else {
    co_return failed(act::no_target());
  }

  std::optional<elements::Element> under;
  if (const auto* aimed = std::get_if<elements::Element>(&aim->where)) {
    under = *aimed;
  } else {
    under = target::element_at(key, target, at.x, at.y);
  }
  if (under && under->menu) {
    co_return failed(
        results::menu_refused("[" + std::to_string(under->index) + "] " + under->role + " " + orvex_json::quoted(under->title)));
  }

  Answer delivered;
  if (target.surface == Surface::page) {
    delivered = co_await light::pointer(host, target.window_id, "click", *button, *count,
                                        light::frame_to_content(host, target.window_id, at.x, at.y), false);
  } else {
    delivered = co_await light::pointer_in_frame(host, target.window_id, "click", *button, *count, at);
  }
  if (!delivered) co_return failed(results::from_input(std::move(delivered.error())));

  target::landed(key, target, at.x, at.y);
  Object out;
  out.push_back("windowId", target.window_id);
  out.push_back("at", Value(orvex_json::Array{Value(rounded(at.x)), Value(rounded(at.y))}));
  out.push_back("count", static_cast<std::int64_t>(*count));
  out.push_back("hit", member(*delivered, "hit"));
  co_return results::success(Value(std::move(out)));
}

orvex_engine::Task<Result<Value>> drag(Host& host, std::string key, WindowTarget target, Value args) {
  Result<std::vector<CanvasPoint>> points = act::drag_points(args);
  if (!points) co_return failed(std::move(points.error()));
  const std::optional<session::WindowCapture> frame = session::capture_of(key, target.window_id);
  if (!frame) {
    co_return failed(ApiError("no_screenshot", "take a screenshot of the window first: drag points are in its frame"));
  }
  for (const CanvasPoint& p : *points) {
    if (p.x < frame->frame_width && p.y < frame->frame_height) continue;
    using input::page_scripts::plain;
    co_return failed(ApiError(code::point_out_of_bounds, "(" + plain(p.x) + ", " + plain(p.y) + ") is outside the " +
                                                             plain(frame->frame_width) + "\u00d7" +
                                                             plain(frame->frame_height) + " frame"));
  }
  if (target.surface != Surface::page) {
    co_return failed(ApiError(code::unsupported,
                              "unsupported: background drags reach pages (browser, PDF and package windows); switch "
                              "to full-screen mode for this window"));
  }
  std::vector<CanvasPoint> in_page;
  in_page.reserve(points->size());
  for (const CanvasPoint& p : *points) in_page.push_back(light::frame_to_content(host, target.window_id, p.x, p.y));
  const std::uint32_t steps = points->size() == 2 ? kPairSteps : kPathSteps;
  Answer dragged = co_await light::drag_path(host, target.window_id, std::move(in_page), "left", steps);
  if (!dragged) co_return failed(results::from_input(std::move(dragged.error())));

  const CanvasPoint last = points->back();
  target::landed(key, target, last.x, last.y);
  Object out;
  out.push_back("windowId", target.window_id);
  out.push_back("points", static_cast<std::uint64_t>(points->size()));
  out.push_back("gesture", member(*dragged, "gesture"));
  co_return results::success(Value(std::move(out)));
}

orvex_engine::Task<Result<Value>> scroll(Host& host, std::string key, WindowTarget target, Value args) {
  const auto amount = [&](std::string_view name) {
    const Value* v = args.find(name);
    return v != nullptr && v->is_number() ? v->to_f64().value_or(NAN) : 0.0;
  };
  const double dy = amount("dy");
  const double dx = amount("dx");
  if (!std::isfinite(dy) || !std::isfinite(dx) || (dy == 0 && dx == 0)) {
    co_return failed(invalid("dy is required: positive scrolls down, negative up (about 5% of the range per unit)"));
  }
  const bool proportional = !is_true(args, "pixels");
  if (target.surface != Surface::page) {
    co_return failed(ApiError(code::unsupported,
                              "unsupported: background scrolling reaches pages (browser, PDF and package windows); "
                              "use app.key \"pagedown\" here"));
  }
  Result<Aim> aim = target::aim(key, target, args);
  if (!aim) co_return failed(std::move(aim.error()));
  CanvasPoint at;
  if (const std::optional<CanvasPoint> point = aim->point()) {
    at = *point;
  } else {
    Result<CanvasPoint> centre = content_centre(host, target);
    if (!centre) co_return failed(std::move(centre.error()));
    at = *centre;
  }

  const CanvasPoint in_page = light::frame_to_content(host, target.window_id, at.x, at.y);
  target::landed(key, target, at.x, at.y);
  Answer scrolled = co_await light::scroll(host, target.window_id, in_page, dx, dy, proportional);
  if (!scrolled) co_return failed(results::from_input(std::move(scrolled.error())));

  Value did = member(*scrolled, "did");
  bool moved = false;
  if (const Value* list = did.find("moved"); list != nullptr && list->is_array()) {
    for (const Value& m : list->as_array()) moved = moved || (m.is_number() && m.to_f64().value_or(0) != 0);
  }
  Object out;
  out.push_back("windowId", target.window_id);
  out.push_back("did", std::move(did));
  if (moved) co_return results::success(Value(std::move(out)));
  co_return results::ineffective(Value(std::move(out)), "nothing scrolled: it is already at that end");
}

orvex_engine::Task<Result<Value>> key(Host& host, std::string key, WindowTarget target, Value args) {
  const std::string* written = args.string_at("combo");
  if (written == nullptr) co_return failed(invalid("combo is required, for example \"return\" or \"shift+tab\""));
  Result<keys::Combo> combo = keys::parse(*written);
  if (!combo) co_return failed(std::move(combo.error()));
  // A combination the session acts on as a whole needs the flag, in a page as on the screen.
  if (combo->is_system() && !session::combos_granted(key)) co_return failed(results::flag_missing("systemKeyCombos"));

  if (target.surface == Surface::terminal) {
    const std::optional<std::string> bytes = light::terminal_key_bytes(combo->key, combo->modifiers);
    if (!bytes) {
      co_return failed(
          ApiError(code::unsupported, "unsupported: a terminal has no byte for " + orvex_json::quoted(combo->label())));
    }
    if (Result<void> sent = to_terminal(host, target, *bytes); !sent) co_return failed(std::move(sent.error()));
    Object out;
    out.push_back("windowId", target.window_id);
    out.push_back("into", "terminal");
    out.push_back("combo", combo->label());
    co_return results::success(Value(std::move(out)));
  }

  Result<Aim> aim = target::aim(key, target, args);
  if (!aim) co_return failed(std::move(aim.error()));
  const bool aimed = args.find("coordinate") != nullptr && !args.find("coordinate")->is_null();
  const bool indexed = args.find("elementIndex") != nullptr && !args.find("elementIndex")->is_null();
  bool frame = false;
  if ((!aimed && !indexed) || !combo->acts_on_element()) {
    frame = act::layer_for(host, target.act_window(), act::Target{act::Focused{}});
  } else {
    Result<Focusing> focused = co_await focus_in(host, key, target, *aim, true);
    if (!focused) co_return failed(std::move(focused.error()));
    frame = focused->frame;
  }

  Answer pressed = co_await eval(host, target, input::edit::key_js(combo->key, combo->modifiers), frame);
  if (!pressed) co_return failed(std::move(pressed.error()));
  if (std::optional<ApiError> refused = input::edit::clipboard_refusal(*pressed)) {
    co_return failed(results::from_input(std::move(*refused)));
  }
  const Value* did = pressed->find("did");
  const bool handled =
      (did != nullptr && !did->is_null()) || is_true(*pressed, "submitted") || is_false(*pressed, "live");
  Object out;
  out.push_back("windowId", target.window_id);
  out.push_back("combo", combo->label());
  out.push_back("did", std::move(*pressed));
  if (handled) co_return results::success(Value(std::move(out)));
  co_return results::ineffective(Value(std::move(out)), "nothing visibly handled the key");
}

orvex_engine::Task<Result<Value>> type_text(Host& host, std::string key, WindowTarget target, Value args) {
  const std::string* text = args.string_at("text");
  if (text == nullptr || text->empty()) co_return failed(invalid("text is required"));
  bool replace = false;
  if (const std::string* mode = args.string_at("mode")) {
    if (*mode == "replace") {
      replace = true;
    } else if (*mode != "insert") {
      co_return failed(invalid("mode is \"insert\" or \"replace\", not " + orvex_json::quoted(*mode)));
    }
  }
  const bool overwrite = is_true(args, "overwriteExisting");
  const Value* substitutions = args.find("disableSubstitutions");
  const bool note_substitutions = substitutions != nullptr && substitutions->is_bool();

  Result<Aim> aim = target::aim(key, target, args);
  if (!aim) co_return failed(std::move(aim.error()));

  if (target.surface == Surface::terminal) {
    if (replace) co_return failed(invalid("a terminal has no field to replace; type inserts at its prompt"));
    if (Result<void> sent = to_terminal(host, target, *text); !sent) co_return failed(std::move(sent.error()));
    Object out;
    out.push_back("windowId", target.window_id);
    out.push_back("into", "terminal");
    out.push_back("typed", static_cast<std::uint64_t>(orvex_json::utf8_length(*text)));
    co_return results::success(Value(std::move(out)));
  }

  // Without an aim, the text goes to whatever has the focus.
  const act::Target aimed = aim->as_target().value_or(act::Target{act::Focused{}});
  const act::Window window = target.act_window();
  const bool frame = act::layer_for(host, window, aimed);
  const fields::Pick pick = act::pick(host, window, frame, aimed);
  Answer typed = co_await eval(host, target, fields::type_js(pick, *text, replace, overwrite), frame);
  if (!typed) co_return failed(std::move(typed.error()));
  if (std::optional<ApiError> refused = fields::refusal(*typed)) co_return failed(std::move(*refused));

  light::remember_layer(target.window_id, frame);
  if (const std::optional<CanvasPoint> in_layer = answer_point(*typed)) {
    const CanvasPoint at = aim->point().value_or(act::from_layer(host, window, frame, *in_layer));
    target::landed(key, target, at.x, at.y);
  }

  Object out;
  out.push_back("windowId", target.window_id);
  out.push_back("into", member(*typed, "into"));
  out.push_back("replaced", member(*typed, "replaced"));
  out.push_back("length", member(*typed, "length"));
  out.push_back("value", member(*typed, "value"));
  if (const Value* previous = typed->find("previous"); previous != nullptr && !previous->is_null()) {
    out.push_back("previous", *previous);
  }
  if (note_substitutions) {
    out.push_back("substitutions",
                  "background typing sets the field's value directly, so autocorrect and text replacement never apply");
  }
  if (is_false(*typed, "changed")) co_return results::ineffective(Value(std::move(out)), "the field did not change");
  co_return results::success(Value(std::move(out)));
}

}  // namespace orvex_computer_use::computer::actions
