// The desktop's own services that packages reach through their ops: the screen grabber, the
// system's now-playing display and the Save chooser with the way to the main thread it runs on.
// The windowed program hands them to the core with the main window; the headless program has none,
// so each member may be empty.
#pragma once

#include <memory>

#include "desktop/native-views/dialog.h"
#include "desktop/native-views/media.h"
#include "desktop/native-views/screen.h"

namespace orvex_native_views {

struct DeskServices {
  // Takes screen pictures; blocking, never on the main thread or an engine worker.
  std::shared_ptr<screen::ScreenGrabber> grabber;
  // Null without a session bus to publish the player on.
  std::shared_ptr<media::Center> now_playing;
  // The Save chooser and the queue to its thread; both or neither.
  dialog::Post post;
  std::shared_ptr<dialog::Panels> panels;
};

}  // namespace orvex_native_views
