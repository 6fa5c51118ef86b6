// The drag, scroll, key, chord and typing operations of the `input` commands.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/input/actions.h"
#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/light_drag.h"
#include "desktop/computer-use/input/light_keys.h"
#include "desktop/computer-use/input/mode.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/shared/chrome/keymap.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/utf8.h"

namespace orvex_computer_use::input {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;

// The most intermediate moves per stretch a drag makes.
constexpr std::uint32_t kMaxDragSteps = 400;
// The pause before each further line of light typing, for the page to take the line before it.
constexpr std::chrono::milliseconds kLinePause{60};

Answer ok() { return Value(Object{{"ok", true}}); }

// The cursor label of a key with its modifiers: "cmd+shift+k", or the key alone.
std::string key_label(std::string_view key, std::span<const std::string> mods) {
  std::string label;
  for (const std::string& m : mods) {
    label += m;
    label += '+';
  }
  label += key;
  return label;
}

// A stroke of a normalised chord: its last piece is the key, those before it the modifiers.
struct Stroke {
  std::string key;
  std::vector<std::string> mods;
};
Stroke split_stroke(std::string_view stroke) {
  Stroke out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t plus = stroke.find('+', from);
    if (plus == std::string_view::npos) break;
    out.mods.emplace_back(stroke.substr(from, plus - from));
    from = plus + 1;
  }
  out.key = std::string(stroke.substr(from));
  return out;
}

// The page half of light typing: the text's lines typed into the focused element of the layer,
// Enter pressed before each line after the first.
orvex_engine::Task<std::expected<void, ApiError>> type_lines(Host& host, std::string window_id, std::string text,
                                                             bool frame) {
  const orvex_clock::Clock& clock = platform::real_input(host).clock();
  std::size_t from = 0;
  for (bool first = true;; first = false) {
    const std::size_t end = text.find('\n', from);
    const std::string_view line =
        std::string_view(text).substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (!first) {
      co_await orvex_engine::sleep_until(clock, clock.steady_now() + kLinePause);
      std::string enter = edit::key_js("Enter", {});
      Answer pressed = co_await light::eval_in(host, window_id, std::move(enter), frame);
      if (!pressed) co_return std::unexpected(std::move(pressed.error()));
    }
    if (!line.empty()) {
      std::string script = light::type_js(line);
      Answer typed = co_await light::eval_in(host, window_id, std::move(script), frame);
      if (!typed) co_return std::unexpected(std::move(typed.error()));
    }
    if (end == std::string::npos) break;
    from = end + 1;
  }
  co_return std::expected<void, ApiError>{};
}

}  // namespace

orvex_engine::Task<Answer> drag_in(Host& host, std::string window_id, light::Point from, light::Point to,
                                   std::optional<std::string> button, std::uint32_t steps,
                                   std::optional<std::string> mode) {
  std::expected<std::string, ApiError> name = norm_button(button);
  if (!name) co_return std::unexpected(std::move(name.error()));
  steps = std::clamp<std::uint32_t>(steps, 1, kMaxDragSteps);
  if (resolve_mode(host, mode) != Mode::Hard) {
    co_return co_await light::drag(host, std::move(window_id), from, to, std::move(*name), steps);
  }
  std::expected<std::vector<Resolved>, ApiError> ends = resolve_real(host, window_id, {from, to});
  if (!ends) co_return std::unexpected(std::move(ends.error()));
  std::vector<platform::ScreenPoint> points{(*ends)[0].screen, (*ends)[1].screen};
  platform::Result dragged =
      co_await hard::drag(platform::real_input(host), std::move(points), std::move(*name), static_cast<int>(steps));
  if (!dragged) co_return std::unexpected(std::move(dragged.error()));
  emit_cursor(host, "drag", (*ends)[1].canvas, window_id, std::nullopt);
  co_return ok();
}

orvex_engine::Task<Answer> scroll_in(Host& host, std::string window_id, double x, double y, double dy, double dx,
                                     std::optional<std::string> mode) {
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    co_return std::unexpected(ApiError(code::invalid_args, "scroll deltas must be finite"));
  }
  if (resolve_mode(host, mode) != Mode::Hard) {
    co_return co_await light::scroll(host, std::move(window_id), light::Point{x, y}, dx, dy, false);
  }
  std::expected<std::vector<Resolved>, ApiError> at = resolve_real(host, window_id, {light::Point{x, y}});
  if (!at) co_return std::unexpected(std::move(at.error()));
  // The wheel waits before it turns: the point is judged again then, where it must still be.
  const platform::ScreenPoint screen = (*at)[0].screen;
  auto still_there = [&host, &window_id, x, y, screen]() -> platform::Result {
    std::expected<std::vector<Resolved>, ApiError> again = resolve_real(host, window_id, {light::Point{x, y}});
    if (!again) return std::unexpected(std::move(again.error()));
    if (again->front().screen != screen) {
      return std::unexpected(ApiError("target_in_motion", "the canvas is animating; let it settle and retry"));
    }
    return {};
  };
  platform::Result turned = co_await hard::wheel(platform::real_input(host), screen, dy, dx, std::move(still_there));
  if (!turned) co_return std::unexpected(std::move(turned.error()));
  emit_cursor(host, "scroll", (*at)[0].canvas, window_id, std::nullopt);
  co_return ok();
}

orvex_engine::Task<Answer> key(Host& host, std::string key, std::vector<std::string> mods,
                               std::optional<std::string> mode) {
  std::string label = key_label(key, mods);
  if (resolve_mode(host, mode) != Mode::Hard) {
    co_return co_await light::key_into_focused(host, std::move(key), std::move(mods), std::move(label));
  }
  if (guard::Result allowed = guard::hard_keys(host); !allowed) co_return std::unexpected(std::move(allowed.error()));
  platform::RealInput& real = platform::real_input(host);
  platform::Result pressed = co_await hard::key(real, std::move(key), std::move(mods));
  if (!pressed) co_return std::unexpected(std::move(pressed.error()));
  co_await hard::delivered(real);
  emit_cursor(host, "key", std::nullopt, std::nullopt, std::move(label));
  co_return ok();
}

orvex_engine::Task<Answer> chord(Host& host, std::string keys, std::optional<std::string> mode) {
  const orvex_desktop_chrome::keymap::Sequence strokes = orvex_desktop_chrome::keymap::normalise_sequence(keys);
  if (strokes.empty()) co_return std::unexpected(ApiError(code::invalid_args, "no chord to press"));
  std::string label;
  for (const std::string& stroke : strokes) {
    if (!label.empty()) label += ' ';
    label += stroke;
  }
  const bool hard_mode = resolve_mode(host, mode) == Mode::Hard;
  if (!hard_mode) {
    for (const std::string& stroke : strokes) {
      Stroke s = split_stroke(stroke);
      Answer pressed = co_await light::key_into_focused(host, std::move(s.key), std::move(s.mods), label);
      if (!pressed) co_return std::unexpected(std::move(pressed.error()));
    }
    co_return Value(Object{{"chord", strokes.size()}, {"light", true}});
  }
  if (guard::Result allowed = guard::hard_keys(host); !allowed) co_return std::unexpected(std::move(allowed.error()));
  platform::RealInput& real = platform::real_input(host);
  for (const std::string& stroke : strokes) {
    Stroke s = split_stroke(stroke);
    platform::Result pressed = co_await hard::key(real, std::move(s.key), std::move(s.mods));
    if (!pressed) co_return std::unexpected(std::move(pressed.error()));
  }
  co_await hard::delivered(real);
  emit_cursor(host, "key", std::nullopt, std::nullopt, std::move(label));
  co_return Value(Object{{"chord", strokes.size()}});
}

orvex_engine::Task<Answer> type_text(Host& host, std::string text, std::optional<double> wpm,
                                     std::optional<std::string> mode) {
  if (text.empty()) co_return std::unexpected(ApiError(code::invalid_args, "nothing to type"));
  const std::size_t typed = orvex_json::utf8_length(text);
  if (resolve_mode(host, mode) == Mode::Hard) {
    if (guard::Result allowed = guard::hard_keys(host); !allowed) co_return std::unexpected(std::move(allowed.error()));
    emit_cursor(host, "key", std::nullopt, std::nullopt, flash_label(text));
    platform::Result done = co_await hard::type_text(platform::real_input(host), std::move(text), type_pause(wpm));
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return Value(Object{{"typed", typed}});
  }
  std::expected<light::FocusedTarget, ApiError> target = light::focused_target(host);
  if (!target) co_return std::unexpected(std::move(target.error()));
  std::string_view into;
  if (light::has_page(target->kind)) {
    const bool frame = light::key_layer(target->id);
    std::expected<void, ApiError> lines = co_await type_lines(host, target->id, text, frame);
    if (!lines) co_return std::unexpected(std::move(lines.error()));
    into = frame ? "chrome" : "web";
  } else if (target->kind == WindowKind::Terminal) {
    std::expected<void, std::string> written = seams::Pty(host).write(target->id, text);
    if (!written) co_return std::unexpected(ApiError("pty_error", std::move(written.error())));
    into = "terminal";
  } else {
    co_return std::unexpected(ApiError(
        "light_unsupported_surface",
        "the focused " + std::string(orvex_desktop_model::debug_name(target->kind)) + " window takes no light text"));
  }
  emit_cursor(host, "key", std::nullopt, std::nullopt, flash_label(text));
  co_return Value(Object{{"typed", typed}, {"into", into}});
}

}  // namespace orvex_computer_use::input
