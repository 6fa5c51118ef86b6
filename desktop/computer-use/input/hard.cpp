#include "desktop/computer-use/input/hard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::input::platform {

std::optional<std::uint8_t> x_button_for(std::string_view name) {
  if (name == "left") return 1;
  if (name == "middle") return 2;
  if (name == "right") return 3;
  return std::nullopt;
}

ApiError unknown_button(std::string_view name) {
  return ApiError("invalid_args", "unknown button " + orvex_json::quoted(name));
}

Result move_to(Poster& poster, ScreenPoint at) { return poster.move(at); }

Result click_at(Poster& poster, ScreenPoint at) {
  if (auto down = post_button(poster, 1, true, at); !down) return down;
  return post_button(poster, 1, false, at);
}

Result post_button(Poster& poster, std::uint8_t x_button, bool down, ScreenPoint at) {
  if (auto moved = poster.move(at); !moved) return moved;
  return poster.button(x_button, down);
}

Result button_down(Poster& poster, std::string_view button, ScreenPoint at) {
  const std::optional<std::uint8_t> x_button = x_button_for(button);
  if (!x_button) return std::unexpected(unknown_button(button));
  return post_button(poster, *x_button, true, at);
}

Result button_up(Poster& poster, std::string_view button, ScreenPoint at) {
  const std::optional<std::uint8_t> x_button = x_button_for(button);
  if (!x_button) return std::unexpected(unknown_button(button));
  return post_button(poster, *x_button, false, at);
}

Result dragged(Poster& poster, std::string_view button, ScreenPoint at) {
  // The server knows which buttons are down: a move while one is held is its drag.
  if (!x_button_for(button)) return std::unexpected(unknown_button(button));
  return poster.move(at);
}

Result press(Poster& poster, std::string_view button, int count, std::span<const std::string> modifiers,
             ScreenPoint at) {
  const std::optional<std::uint8_t> x_button = x_button_for(button);
  if (!x_button) return std::unexpected(unknown_button(button));
  if (count < 1 || count > kMostClicks) return std::unexpected(ApiError("invalid_args", kClickCountMessage));
  const std::vector<std::uint32_t> keys = modifier_keys(flags_for(modifiers));
  PostBatch batch(poster);
  for (std::uint32_t key : keys) {
    if (auto posted = poster.key(key, true); !posted) return posted;
  }
  if (auto moved = poster.move(at); !moved) return moved;
  for (int i = 0; i < count; ++i) {
    if (auto down = poster.button(*x_button, true); !down) return down;
    if (auto up = poster.button(*x_button, false); !up) return up;
  }
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    if (auto posted = poster.key(*it, false); !posted) return posted;
  }
  return batch.finish();
}

Result pointer_pid(LocalPointer& pointer, std::string_view action, std::string_view button, int count, ScreenPoint at) {
  const std::optional<std::uint8_t> x_button = x_button_for(button);
  if (!x_button) return std::unexpected(unknown_button(button));
  LocalAction local = LocalAction::move;
  if (action == "down") local = LocalAction::down;
  if (action == "up") local = LocalAction::up;
  if (action == "click") local = LocalAction::click;
  return pointer.post(local, *x_button, std::clamp(count, 1, 3), at);
}

Result scroll(Poster& poster, int notches_y, int notches_x) {
  const auto turn = [&](int notches, std::uint8_t forward, std::uint8_t back) -> Result {
    const std::uint8_t x_button = notches > 0 ? forward : back;
    for (int i = 0; i < std::abs(notches); ++i) {
      if (auto down = poster.button(x_button, true); !down) return down;
      if (auto up = poster.button(x_button, false); !up) return up;
    }
    return {};
  };
  if (auto vertical = turn(notches_y, 5, 4); !vertical) return vertical;
  return turn(notches_x, 7, 6);
}

}  // namespace orvex_computer_use::input::platform

namespace orvex_computer_use::input::hard {
namespace {

using input::platform::Poster;

// LAST_PRESS: the instant of the last real press in this process.
std::mutex last_press_mu;
std::optional<orvex_clock::SteadyTime> last_press_at;  // guarded by last_press_mu

orvex_engine::ClockSleep pause(const orvex_clock::Clock& clock, std::chrono::milliseconds span) {
  return orvex_engine::sleep_until(clock, clock.steady_now() + span);
}

// A count of notches rounded to the nearest whole one, halves away from zero.
long round_notches(double css_px) { return std::lround(std::abs(css_px) / input::platform::kWheelNotchCssPx); }

// The notches posted by the end of chunk `i` of `n`, of `total`: the share so far rounded to the
// nearest (halves up), so what a chunk leaves over is carried to the next and the last ends on the
// total.
long notches_by(long total, std::size_t i, std::size_t n) {
  const long chunks = static_cast<long>(n);
  return (2 * total * static_cast<long>(i) + chunks) / (2 * chunks);
}

// HELD: the keys and buttons real input pressed in this process and has not let go, in the order
// they went down (a key pressed twice is there twice).
std::mutex held_mu;
Held held_now;  // guarded by held_mu

void note_down(bool key, std::uint32_t code) {
  std::lock_guard lock(held_mu);
  if (key) {
    held_now.keys.push_back(code);
  } else {
    held_now.buttons.push_back(static_cast<std::uint8_t>(code));
  }
}

// One entry of the code is let go (none when it was not held).
void note_up(bool key, std::uint32_t code) {
  std::lock_guard lock(held_mu);
  const auto drop = [&](auto& list) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (*it == code) {
        list.erase(std::next(it).base());
        return;
      }
    }
  };
  if (key) {
    drop(held_now.keys);
  } else {
    drop(held_now.buttons);
  }
}

Result let_go(Poster& poster, bool key, std::uint32_t code) {
  Result up = key ? poster.key(code, false) : poster.button(static_cast<std::uint8_t>(code), false);
  if (up) note_up(key, code);
  return up;
}

// The presses of one sequence, kept in `held` until they are let go. Whatever is still down when
// the value goes (the sequence failed, or its task was freed during a pause) is let go then, where
// the pointer is.
class Presses {
 public:
  explicit Presses(std::shared_ptr<Poster> poster) : poster_(std::move(poster)) {}
  ~Presses() { (void)release(); }
  Presses(const Presses&) = delete;
  Presses& operator=(const Presses&) = delete;

  Result key_down(std::uint32_t keysym) { return down(true, keysym); }
  // Where the pointer is.
  Result button_down(std::uint8_t x_button) { return down(false, x_button); }

  // Lets go of every press, the last first, going on past a failure; answers the first failure.
  // A press that could not be let go is not tried again here, and stays in `held`.
  Result release() {
    Result first;
    while (!down_.empty()) {
      const auto [key, code] = down_.back();
      down_.pop_back();
      if (Result up = let_go(*poster_, key, code); !up && first) first = std::move(up);
    }
    return first;
  }

 private:
  Result down(bool key, std::uint32_t code) {
    Result pressed_ok = key ? poster_->key(code, true) : poster_->button(static_cast<std::uint8_t>(code), true);
    if (!pressed_ok) return pressed_ok;
    note_down(key, code);
    down_.emplace_back(key, code);
    return {};
  }

  std::shared_ptr<Poster> poster_;
  std::vector<std::pair<bool, std::uint32_t>> down_;  // (a key, the keysym or X button)
};

// A delta the wheel can turn: a number, and not so far that its count of chunks or notches stops
// being one.
bool wheel_delta_ok(double d) { return std::isfinite(d) && std::abs(d) <= kMaxWheelDelta; }

// n = max(ceil(max(|dy|, |dx|) / 60), 1); deltas that pass `wheel_delta_ok` only.
std::size_t chunk_count(double dy, double dx) {
  const double largest = std::max(std::abs(dy), std::abs(dx));
  return static_cast<std::size_t>(std::max(std::ceil(largest / 60.0), 1.0));
}

}  // namespace

orvex_engine::Task<Result> bring_forward(RealInput& real) {
  if (hard::platform::frontmost(real)) co_return Result{};
  hard::platform::activate(real);
  for (int i = 0; i < 10; ++i) {
    co_await pause(real.clock(), std::chrono::milliseconds(40));
    if (hard::platform::frontmost(real)) co_return Result{};
  }
  co_return std::unexpected(input::platform::ApiError("not_frontmost", kNotFrontmostMessage));
}

orvex_engine::Task<void> settle_after_press(RealInput& real) {
  const std::chrono::nanoseconds wait = remaining(last_press(), real.clock().steady_now());
  if (wait <= std::chrono::nanoseconds::zero()) co_return;
  co_await orvex_engine::sleep_until(real.clock(), real.clock().steady_now() + wait);
}

orvex_engine::Task<Result> key(RealInput& real, std::string name, std::vector<std::string> modifiers) {
  const std::shared_ptr<Poster> poster = real.poster();
  if (auto ok = poster->injectable(); !ok) co_return ok;
  co_await settle_after_press(real);
  if (auto front = co_await bring_forward(real); !front) co_return front;
  if (auto posted = input::platform::key_event(*poster, name, modifiers); !posted) co_return posted;
  co_await pause(real.clock(), std::chrono::milliseconds(6));
  co_return Result{};
}

orvex_engine::Task<Result> type_text(RealInput& real, std::string text, std::chrono::milliseconds per_char) {
  const std::shared_ptr<Poster> poster = real.poster();
  if (auto ok = poster->injectable(); !ok) co_return ok;
  co_await settle_after_press(real);
  if (auto front = co_await bring_forward(real); !front) co_return front;
  const std::string checked = orvex_json::lossy_utf8(text);
  Result typed;
  for (std::size_t at = 0; at < checked.size() && typed;) {
    const auto [c, length] = orvex_json::decode_utf8_at(checked, at);
    at += length;
    // Other clients read what came before a keycode is bound anew; other posts go on meanwhile.
    if (const std::chrono::nanoseconds wait = poster->pause_before(c); wait > std::chrono::nanoseconds::zero()) {
      co_await orvex_engine::sleep_until(real.clock(), real.clock().steady_now() + wait);
    }
    typed = input::platform::type_char(*poster, c);
    if (typed && per_char > std::chrono::milliseconds::zero()) co_await pause(real.clock(), per_char);
  }
  // The clients read the last characters with the keys still bound to them; then the spare keys
  // bound so far go back to the key map, whether the text went or not.
  (void)poster->sync();
  co_await pause(real.clock(), kTextReadPause);
  poster->end_text();
  co_return typed;
}

orvex_engine::Task<Result> drag(RealInput& real, std::vector<ScreenPoint> points, std::string button, int steps) {
  if (points.empty()) co_return std::unexpected(input::platform::ApiError("invalid_args", "a drag needs points"));
  if (!input::platform::x_button_for(button)) co_return std::unexpected(input::platform::unknown_button(button));
  const std::shared_ptr<Poster> poster = real.poster();
  if (auto ok = poster->injectable(); !ok) co_return ok;
  const std::uint8_t x_button = *input::platform::x_button_for(button);
  if (auto moved = input::platform::move_to(*poster, points.front()); !moved) co_return moved;
  // From the press on, every way out of this frame releases the button.
  Presses presses(poster);
  if (auto moved = input::platform::move_to(*poster, points.front()); !moved) co_return moved;
  if (auto down = presses.button_down(x_button); !down) co_return down;
  co_await pause(real.clock(), std::chrono::milliseconds(40));
  const int n = std::max(steps, 1);
  for (std::size_t k = 1; k < points.size(); ++k) {
    const ScreenPoint a = points[k - 1];
    const ScreenPoint b = points[k];
    for (int i = 1; i <= n; ++i) {
      const double t = static_cast<double>(i) / n;
      const ScreenPoint step{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      if (auto moved = input::platform::dragged(*poster, button, step); !moved) co_return moved;
      co_await pause(real.clock(), std::chrono::milliseconds(8));
    }
  }
  co_await pause(real.clock(), std::chrono::milliseconds(40));
  if (auto moved = input::platform::move_to(*poster, points.back()); !moved) co_return moved;
  if (auto up = presses.release(); !up) co_return up;
  pressed(real);
  co_return Result{};
}

orvex_engine::Task<Result> wheel(RealInput& real, ScreenPoint at, double dy, double dx,
                                 std::function<Result()> still_there) {
  if (!wheel_delta_ok(dy) || !wheel_delta_ok(dx)) {
    co_return std::unexpected(input::platform::ApiError(
        "invalid_args", "a wheel delta must be a number of pixels between -1000000 and 1000000"));
  }
  const std::shared_ptr<Poster> poster = real.poster();
  if (auto ok = poster->injectable(); !ok) co_return ok;
  if (auto moved = input::platform::move_to(*poster, at); !moved) co_return moved;
  co_await pause(real.clock(), std::chrono::milliseconds(60));
  if (still_there) {
    if (Result there = still_there(); !there) co_return there;
  }
  // The chunks of `wheel_chunks`, counted rather than listed: a long scroll makes many.
  const std::size_t chunks = chunk_count(dy, dx);
  const long total_y = round_notches(dy);
  const long total_x = round_notches(dx);
  long posted_y = 0;
  long posted_x = 0;
  for (std::size_t i = 1; i <= chunks; ++i) {
    const long now_y = notches_by(total_y, i, chunks);
    const long now_x = notches_by(total_x, i, chunks);
    const int share_y = static_cast<int>(dy < 0 ? posted_y - now_y : now_y - posted_y);
    const int share_x = static_cast<int>(dx < 0 ? posted_x - now_x : now_x - posted_x);
    posted_y = now_y;
    posted_x = now_x;
    if (auto turned = input::platform::scroll(*poster, share_y, share_x); !turned) co_return turned;
    co_await pause(real.clock(), std::chrono::milliseconds(10));
  }
  co_return Result{};
}

orvex_engine::Task<void> delivered(RealInput& real) { co_await pause(real.clock(), std::chrono::milliseconds(150)); }

orvex_engine::Task<Result> hold(RealInput& real, std::string name, std::vector<std::string> modifiers,
                                std::chrono::nanoseconds duration) {
  const std::shared_ptr<Poster> poster = real.poster();
  if (auto ok = poster->injectable(); !ok) co_return ok;
  co_await settle_after_press(real);
  if (auto front = co_await bring_forward(real); !front) co_return front;
  const std::optional<std::uint32_t> keysym =
      input::platform::keysym_for(orvex_text::ascii_lower(orvex_text::trim(name)));
  // The key layer's own refusal of a name without a key; it posts nothing.
  if (!keysym) co_return input::platform::key_hold(*poster, name, modifiers, true);
  {
    // The modifier keys and the key, let go in reverse order however this block is left.
    Presses presses(poster);
    for (std::uint32_t modifier : input::platform::modifier_keys(input::platform::flags_for(modifiers))) {
      if (auto down = presses.key_down(modifier); !down) co_return down;
    }
    if (auto down = presses.key_down(*keysym); !down) co_return down;
    co_await orvex_engine::sleep_until(real.clock(), real.clock().steady_now() + duration);
    if (auto up = presses.release(); !up) co_return up;
  }
  co_await pause(real.clock(), kHoldRelease);
  co_return Result{};
}

Held held() {
  std::lock_guard lock(held_mu);
  return held_now;
}

Result release_held(RealInput& real) {
  const Held now = held();
  if (now.empty()) return {};
  const std::shared_ptr<Poster> poster = real.poster();
  if (auto ok = poster->injectable(); !ok) return ok;
  Result first;
  const auto keep_first = [&](Result r) {
    if (!r && first) first = std::move(r);
  };
  for (auto it = now.buttons.rbegin(); it != now.buttons.rend(); ++it) keep_first(let_go(*poster, false, *it));
  for (auto it = now.keys.rbegin(); it != now.keys.rend(); ++it) keep_first(let_go(*poster, true, *it));
  keep_first(poster->sync());
  return first;
}

Result click(RealInput& real, std::string_view button, int count, std::span<const std::string> modifiers,
             ScreenPoint at) {
  if (!input::platform::x_button_for(button)) return std::unexpected(input::platform::unknown_button(button));
  const std::shared_ptr<Poster> poster = real.poster();
  if (auto ok = poster->injectable(); !ok) return ok;
  // The move and the presses reach the server in one write.
  input::platform::PostBatch batch(*poster);
  if (auto moved = input::platform::move_to(*poster, at); !moved) return moved;
  if (auto pressed_ok = input::platform::press(*poster, button, std::clamp(count, 1, input::platform::kMostClicks), modifiers, at); !pressed_ok) {
    return pressed_ok;
  }
  if (auto sent = batch.finish(); !sent) return sent;
  pressed(real);
  return {};
}

Result left_button(RealInput& real, bool down, ScreenPoint at) {
  const std::shared_ptr<Poster> poster = real.poster();
  if (auto ok = poster->injectable(); !ok) return ok;
  if (auto posted = input::platform::post_button(*poster, 1, down, at); !posted) return posted;
  if (down) {
    note_down(false, 1);
    pressed(real);
  } else {
    note_up(false, 1);
  }
  return {};
}

std::optional<ScreenPoint> cursor(RealInput& real) { return real.poster()->cursor(); }

bool frontmost(RealInput& real) { return hard::platform::frontmost(real); }

void pressed(RealInput& real) {
  const orvex_clock::SteadyTime now = real.clock().steady_now();
  std::lock_guard lock(last_press_mu);
  last_press_at = now;
}

std::optional<orvex_clock::SteadyTime> last_press() {
  std::lock_guard lock(last_press_mu);
  return last_press_at;
}

std::chrono::nanoseconds remaining(std::optional<orvex_clock::SteadyTime> last, orvex_clock::SteadyTime now) {
  if (!last) return std::chrono::nanoseconds::zero();
  const std::chrono::nanoseconds since = now - *last;
  // A press stamped after now (another clock) waits no longer than the settle time.
  return std::clamp<std::chrono::nanoseconds>(kSettle - since, std::chrono::nanoseconds::zero(), kSettle);
}

std::vector<WheelChunk> wheel_chunks(double dy, double dx) {
  if (!wheel_delta_ok(dy) || !wheel_delta_ok(dx)) return {};
  const std::size_t n = chunk_count(dy, dx);
  return std::vector<WheelChunk>(n, WheelChunk{dy / static_cast<double>(n), dx / static_cast<double>(n)});
}

}  // namespace orvex_computer_use::input::hard

namespace orvex_computer_use::input::hard::platform {

bool frontmost(RealInput& real) { return real.poster()->frontmost(); }

void activate(RealInput& real) { real.poster()->activate(); }

}  // namespace orvex_computer_use::input::hard::platform
