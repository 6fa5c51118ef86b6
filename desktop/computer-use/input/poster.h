// The narrow layer under real input: what the display server is asked to do.
//
// Real ("hard") input goes to the X server through its XTEST extension, as a physical pointer and
// keyboard would give it (`desktop/computer-use/x11`). Everything above this layer (the key
// tables, modifiers, the timing of clicks, drags, wheels and typing, the policy) is written
// against `Poster` and tested with a recording fake; only the X11 implementation talks to a
// server. `LocalPointer` posts pointer events to this process alone (the windows of this program
// receive them and no other program does), which page input uses first.
//
// The core keeps one `RealInput` as typed state of the host: the headless default refuses every
// post ("injection_not_permitted") until the windowed shell installs the X11 poster.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::input::platform {

using orvex_wm_types::error::ApiError;
using Result = std::expected<void, ApiError>;

// Global display coordinates in logical pixels, origin at the top left of the screen.
struct ScreenPoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The message of "injection_not_permitted" on this platform.
inline constexpr std::string_view kNotPermittedMessage =
    "real input needs an X11 display whose server offers the XTEST extension (2.2 or later); "
    "start Orvex on such a display, then retry";

// "injection_not_permitted" with the message above.
ApiError not_permitted();

class Poster {
 public:
  virtual ~Poster() = default;

  // Whether events can be posted now; "injection_not_permitted" when they cannot. Cheap after the
  // first call.
  virtual Result injectable() = 0;
  // The pointer moved to the point (rounded to whole pixels).
  virtual Result move(ScreenPoint at) = 0;
  // An X pointer button (1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel left/right)
  // pressed or released where the pointer is.
  virtual Result button(std::uint8_t x_button, bool down) = 0;
  // The key that gives the keysym pressed or released: its keycode in the server's key map at any
  // level (no Shift is added), or, when the map has none, a spare keycode bound to it until
  // `end_text`. Modifier keys are keysyms too (Control_L, Shift_L, Alt_L, Super_L).
  virtual Result key(std::uint32_t keysym, bool down) = 0;
  // One character typed as a key press and release, whatever the layout: the key of its keysym
  // with Shift around it when its level needs it, or a spare keycode bound to it for the rest of
  // the text. Newline and carriage return type Return, tab types Tab. When every spare keycode is
  // bound already, the one bound longest ago is bound anew, once `pause_before` has been waited
  // out; before that the character is refused.
  virtual Result type_char(char32_t c) = 0;
  // How long the caller waits before `type_char(c)`: zero when it can go now; otherwise the time
  // other clients get to read the keys already typed with a keycode the character is to take
  // over (they look a keycode up when they read its event). The caller waits on its own timer
  // (the poster holds nothing meanwhile: other posts go on), then types.
  virtual std::chrono::nanoseconds pause_before(char32_t c) {
    (void)c;
    return {};
  }
  // Gives back every spare keycode bound since the last call, at once: the key map is as before.
  // The caller lets other clients read the text first (`sync`, then a pause). Safe to call when
  // nothing was bound.
  virtual void end_text() = 0;
  // Returns once the server has processed every request sent so far.
  virtual Result sync() = 0;
  // The real pointer on the screen; none when it cannot be read. Needs no permission.
  virtual std::optional<ScreenPoint> cursor() = 0;
  // Whether this program's window is the one the window manager shows as active (without a window
  // manager: whether the input focus is in one of this program's windows).
  virtual bool frontmost() = 0;
  // Asks for this program's main window to become the active one; returns at once.
  virtual void activate() = 0;

  // Posts made between these two may wait in the poster's buffer and reach the server together
  // when the batch ends: a sequence with no pause inside (a click, a key with its modifiers) is
  // sent at once rather than event by event. Batches nest; the outermost end sends, and answers
  // whether that worked. Outside a batch every post is sent as it is made.
  virtual void begin_batch() {}
  virtual Result end_batch() { return {}; }
};

// A batch of the poster for as long as the value lives; `finish` ends it early with the answer.
class PostBatch {
 public:
  explicit PostBatch(Poster& poster) : poster_(poster) { poster_.begin_batch(); }
  ~PostBatch() {
    if (!finished_) (void)poster_.end_batch();
  }
  PostBatch(const PostBatch&) = delete;
  PostBatch& operator=(const PostBatch&) = delete;
  Result finish() {
    finished_ = true;
    return poster_.end_batch();
  }

 private:
  Poster& poster_;
  bool finished_ = false;
};

// What a pointer event to this process does.
enum class LocalAction : std::uint8_t { move, down, up, click };

class LocalPointer {
 public:
  virtual ~LocalPointer() = default;
  // A motion to the point, then for `down` one press, for `up` one release, for `click` 1 to 3
  // press/release pairs (count clamped), of X button 1, 2 or 3, delivered to the window of this
  // program under the point as if a device posted it; "input_event_failed" when no window of this
  // program is there or the events could not be made.
  virtual Result post(LocalAction action, std::uint8_t x_button, int count, ScreenPoint at) = 0;
};

// The posters of this process, replaceable while it runs (any thread).
class RealInput {
 public:
  explicit RealInput(std::shared_ptr<const orvex_clock::Clock> clock);

  void set_poster(std::shared_ptr<Poster> poster);
  void set_local_pointer(std::shared_ptr<LocalPointer> pointer);
  // The installed poster, else one that refuses every post with `not_permitted()`, reads no
  // cursor and is never front-most.
  std::shared_ptr<Poster> poster() const;
  // The installed local pointer, else one that answers "input_event_failed".
  std::shared_ptr<LocalPointer> local_pointer() const;
  const orvex_clock::Clock& clock() const { return *clock_; }
  // The same clock, for a poster that has to read it.
  std::shared_ptr<const orvex_clock::Clock> clock_handle() const { return clock_; }

 private:
  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  std::shared_ptr<Poster> poster_;              // guarded by mu_
  std::shared_ptr<LocalPointer> local_pointer_;  // guarded by mu_
};

// The host's `RealInput`; a process-wide headless one (system clock, nothing installed) when the
// host keeps none.
RealInput& real_input(orvex_host::host::Host& host);

}  // namespace orvex_computer_use::input::platform
