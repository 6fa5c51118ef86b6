// The now-playing display on Linux: an MPRIS media player (`org.mpris.MediaPlayer2` and its
// `.Player` interface at /org/mpris/MediaPlayer2) on the session bus, which desktop shells and
// `playerctl` show and control.
//
// The bus is served by a thread of its own ("orvex-mpris"), so the calls here run on the calling
// thread and never wait for the GTK main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "desktop/native-views/media.h"

namespace orvex_native_views::gtk {

class MprisCenter final : public media::Center {
 public:
  // The player's bus name: "org.mpris.MediaPlayer2." + this.
  static constexpr const char* kPlayerName = "orvex";

  // What the display's controls ask of the player.
  enum class Command : unsigned char { play, pause, play_pause, stop };
  using Handler = std::function<void(Command)>;

  // Publishes the player on the session bus, stopped and with nothing shown; none when there is no
  // session bus to publish on.
  static std::unique_ptr<MprisCenter> open();
  ~MprisCenter() override;

  // Where the display's play, pause, play-pause and stop go (on the bus thread); with none set
  // they do nothing.
  void set_handler(Handler handler);

  void show(const media::NowPlaying& entry) override;
  void clear() override;

  struct State;

 private:
  explicit MprisCenter(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace orvex_native_views::gtk
