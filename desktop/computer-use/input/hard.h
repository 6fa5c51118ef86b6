// Real ("hard") input: pointer, wheel and key events posted to the X server through the poster
// at screen points, as real hardware would give them, with the timing real input needs: a settle
// time after presses before keys, pauses between the parts of a drag or a scroll, and a delivery
// pause after keys and typing. Keys go only to this program: the sequences that post them first
// bring the main window to the front.
//
// The guards that decide whether a real event may be posted at a point (the permission card,
// protected windows) are the callers'; they run them first. Every `hard` operation that posts
// starts by asking the poster whether it can (`injectable`); the `platform` operations do not
// ask by themselves. All waits are sleeps on the clock of the `RealInput` they are given.
//
// X11 has no click state: a click of count n is n press/release pairs, and the toolkits make
// double and triple clicks of them. X11 has no pixel wheel either: a wheel turns whole notches
// (buttons 4 and 5, 6 and 7 sideways), each as far as a web view scrolls for one notch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/input/keys.h"
#include "desktop/computer-use/input/poster.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_computer_use::input::platform {

// The X pointer button of a button name: "left" 1, "middle" 2, "right" 3 (names compared
// exactly); none for any other name.
std::optional<std::uint8_t> x_button_for(std::string_view name);
// "invalid_args", "unknown button " and the quoted name.
ApiError unknown_button(std::string_view name);

// The pointer moved to the point.
Result move_to(Poster& poster, ScreenPoint at);
// A left press and release at the point.
Result click_at(Poster& poster, ScreenPoint at);
// One press (`down`) or release of the X button at the point: the pointer goes there first.
Result post_button(Poster& poster, std::uint8_t x_button, bool down, ScreenPoint at);
// One press / release of the named button at the point; "invalid_args" for another name.
Result button_down(Poster& poster, std::string_view button, ScreenPoint at);
Result button_up(Poster& poster, std::string_view button, ScreenPoint at);
// A move to the point while the named button is held (the server reports it as a drag).
Result dragged(Poster& poster, std::string_view button, ScreenPoint at);
// The click counts a press takes, and the refusal of any other.
inline constexpr int kMostClicks = 3;
inline constexpr std::string_view kClickCountMessage = "count is 1, 2 or 3 (single, double, triple click)";
// `count` press/release pairs (1 to `kMostClicks`) of the named button at the point, with the
// named modifier keys held around all of them; "invalid_args" with `kClickCountMessage` for
// another count and for an unknown button, before anything is posted.
Result press(Poster& poster, std::string_view button, int count, std::span<const std::string> modifiers,
             ScreenPoint at);
// Pointer events to this program alone (its window under the point): a move, then for "down" one
// press, for "up" one release, for "click" 1 to 3 press/release pairs (the count clamped); for
// "move" and any other action nothing more. Needs no permission.
Result pointer_pid(LocalPointer& pointer, std::string_view action, std::string_view button, int count, ScreenPoint at);

// How far (CSS pixels) a web view scrolls for one notch of the wheel. WebKitGTK scrolls a page by
// GTK's step, the whole part of (visible extent)^(2/3), which depends on the size of the view under
// the point: this is the step of a view 520 pixels tall (or wide, sideways); a taller view scrolls
// further per notch (900 pixels: 93), a smaller one less (300: 44).
inline constexpr double kWheelNotchCssPx = 64;
// A scroll as whole notches: down for `notches_y` above zero, up below; right for `notches_x`
// above zero, left below. Each notch is one press and release of the wheel's button.
Result scroll(Poster& poster, int notches_y, int notches_x);

}  // namespace orvex_computer_use::input::platform

namespace orvex_computer_use::input::hard {

using input::platform::RealInput;
using input::platform::Result;
using input::platform::ScreenPoint;

// The time a real press needs before keys are posted after it.
inline constexpr std::chrono::milliseconds kSettle{120};

// The farthest a wheel delta may go either way (CSS pixels).
inline constexpr double kMaxWheelDelta = 1'000'000;

// The message of "not_frontmost".
inline constexpr std::string_view kNotFrontmostMessage =
    "the workbench did not come to the front, so real keys would go to another app; click a Orvex window first";

// The workbench's main window is the active one, bringing it there when it is not: asks for it
// once, then looks again every 40 ms, ten times; "not_frontmost" when it never came.
orvex_engine::Task<Result> bring_forward(RealInput& real);
// Waits until the settle time after the last real press has passed (no wait without a press).
orvex_engine::Task<void> settle_after_press(RealInput& real);
// A key press with its modifiers, after the settle time and with the workbench in front; then 6 ms.
orvex_engine::Task<Result> key(RealInput& real, std::string name, std::vector<std::string> modifiers);
// Types the text character by character (Unicode scalar values), after the settle time and with
// the workbench in front, waiting `per_char` after each when not zero and before one as long as
// the poster's `pause_before` asks (on the input's clock, the poster free meanwhile); once the
// server has the last (`sync`), 150 ms later, the key map is given back (also when a character
// fails).
orvex_engine::Task<Result> type_text(RealInput& real, std::string text, std::chrono::milliseconds per_char);
// Presses the button at the first point, moves through the points in `steps` moves per stretch
// (at least one), 8 ms apart, and releases at the last; 40 ms after the press and before the
// release. "invalid_args" without points or for an unknown button, before anything is posted.
// The button never stays down: a drag that fails after the press, or whose task is freed during
// a pause, releases it where the pointer is.
orvex_engine::Task<Result> drag(RealInput& real, std::vector<ScreenPoint> points, std::string button, int steps);
// Moves to the point, waits 60 ms, then turns the wheel in the chunks of `wheel_chunks`, 10 ms
// apart; `dy` above zero scrolls down, `dx` above zero right (CSS pixels). Each chunk turns its
// share of the whole scroll's notches (|d| / kWheelNotchCssPx, rounded halves away from zero), what
// a chunk leaves over carried to the next. "invalid_args", before anything is posted, for a delta
// that is not a number or goes beyond `kMaxWheelDelta`. `still_there`, when given, judges the
// point again once the wait is over, right before the first notch: what moved over it meanwhile
// (a panel, another window) stops the wheel with its refusal.
orvex_engine::Task<Result> wheel(RealInput& real, ScreenPoint at, double dy, double dx,
                                 std::function<Result()> still_there = {});
// Waits 150 ms: the time for real key presses to reach the page.
orvex_engine::Task<void> delivered(RealInput& real);

// The settling after a held key is let go.
inline constexpr std::chrono::milliseconds kHoldRelease{150};
// How long other clients get to read a typed text before its spare keys go back to the key map.
inline constexpr std::chrono::milliseconds kTextReadPause{150};

// Holds the named key (a name of keys.h) with its modifiers for `duration`: asks whether posts can
// be made, waits out the settle time after a press, brings the workbench forward, presses the
// modifier keys and the key, sleeps, lets go of them in reverse order, then waits 150 ms.
// "unknown_key" for a name without a key, before anything is pressed.
//
// X keeps a key pressed through XTEST down until it is released, so whatever went down comes up
// again: a press that fails part-way lets go of the keys it pressed, a release that fails goes on
// with the other keys (and answers the first error), and a task freed during the hold lets go as
// its frame goes. A key that could not be let go stays in `held` for `release_held`.
orvex_engine::Task<Result> hold(RealInput& real, std::string name, std::vector<std::string> modifiers,
                                std::chrono::nanoseconds duration);

// What real input holds down in this process now: the keysyms pressed by holds and the X buttons
// pressed by `left_button` or a drag, not let go yet, in the order they went down.
struct Held {
  std::vector<std::uint32_t> keys;
  std::vector<std::uint8_t> buttons;
  bool empty() const { return keys.empty() && buttons.empty(); }
  friend bool operator==(const Held&, const Held&) = default;
};
Held held();
// Lets go of everything in `held`: each button released where the pointer is, then each key, the
// last pressed first, going on past a failure; then waits for the server to take the events.
// What could not be let go stays held. Answers the first error (posting not permitted: nothing is
// tried); with nothing held, posts nothing and succeeds. For the program's clean-up.
Result release_held(RealInput& real);

// A click of `count` (clamped to 1..3) press/release pairs at the point with the modifier keys
// held around them; then the press is remembered.
Result click(RealInput& real, std::string_view button, int count, std::span<const std::string> modifiers,
             ScreenPoint at);
// The left button pressed (remembered as a press, and held in `held` until it is released) or
// released at the point.
Result left_button(RealInput& real, bool down, ScreenPoint at);
// The real pointer on the screen; none when it cannot be read. Needs no permission.
std::optional<ScreenPoint> cursor(RealInput& real);
// Whether the workbench's main window is the active one.
bool frontmost(RealInput& real);
// Remembers now (the input's clock) as the instant of the last real press.
void pressed(RealInput& real);
// The instant of the last real press, none before the first.
std::optional<orvex_clock::SteadyTime> last_press();
// The part of the settle time left at `now` after a press at `last` (zero without one, and never
// more than the settle time).
std::chrono::nanoseconds remaining(std::optional<orvex_clock::SteadyTime> last, orvex_clock::SteadyTime now);

struct WheelChunk {
  double dy = 0;
  double dx = 0;
  friend bool operator==(const WheelChunk&, const WheelChunk&) = default;
};
// A scroll of (dy, dx) in n = max(ceil(max(|dy|, |dx|) / 60), 1) equal chunks; none when a delta
// is not a number or goes beyond `kMaxWheelDelta`.
std::vector<WheelChunk> wheel_chunks(double dy, double dx);

}  // namespace orvex_computer_use::input::hard

namespace orvex_computer_use::input::hard::platform {

// Whether this program's main window is the active one.
bool frontmost(RealInput& real);
// Asks for the main window to become the active one; returns at once.
void activate(RealInput& real);

}  // namespace orvex_computer_use::input::hard::platform
