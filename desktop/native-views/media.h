// What a package plays, shown in the system's now-playing display and removed from it, for the
// package media calls.
//
// The display itself is `Center`, a narrow interface the windowed program implements over MPRIS on
// the session bus (`gtk/mpris.h`); without one (no session bus) the calls do nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_native_views::media {

enum class PlaybackState : std::uint8_t { playing = 1, paused = 2, stopped = 3 };

// One now-playing entry. Absent members are left out of the display.
struct NowPlaying {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<double> duration;  // seconds
  std::optional<double> elapsed;   // seconds, at the moment the entry is set
  double rate = 1.0;               // 0.0 while paused
  PlaybackState state = PlaybackState::playing;
  friend bool operator==(const NowPlaying&, const NowPlaying&) = default;
};

// The entry of a JSON object with the optional members "title", "artist", "album" (texts),
// "duration", "elapsed" (numbers, seconds) and "playing" (a boolean). A member of another type is
// absent, and so is a text holding a NUL. "playing" false gives rate 0.0 and paused; true, absent or
// not a boolean gives rate 1.0 and playing.
NowPlaying now_playing_of(const orvex_json::Value& input);

// The system's now-playing display.
class Center {
 public:
  virtual ~Center() = default;
  virtual void show(const NowPlaying& entry) = 0;
  // Removes the entry; the state becomes stopped.
  virtual void clear() = 0;
};

// Shows the entry of `input`; without a center (none could be opened), nothing happens.
void set_now_playing(Center* center, const orvex_json::Value& input);
void clear(Center* center);

namespace imp {
// The text as the display takes it, or none when it holds a NUL (the display cannot carry one).
std::optional<std::string> display_text(std::string_view text);
}  // namespace imp

}  // namespace orvex_native_views::media
