// The two full-window overlay web views of the main window: message lights and effects, and the
// light-mode cursor marker. Both lie over every other view and let clicks through.
#pragma once

#include <functional>
#include <string_view>

#include "desktop/native-views/api.h"

namespace orvex_native_views::overlays {

struct Overlay {
  std::string_view label;
  std::string_view query;        // the UI page's mode query
  std::string_view description;  // what the person loses without it, in messages
};

// In the order they are added.
inline constexpr Overlay kOverlays[] = {
    {"wm-effects", "mode=effects", "message lights and effects"},
    {"wm-cursor", "mode=cursor", "light-mode cursor marker"},
};

// Where the failure lines go: the program passes standard error.
using ErrorSink = std::function<void(std::string_view line)>;

// Adds each overlay as a transparent web view over the whole window (0, 0, width, height) and
// makes it click-through. An overlay that cannot be added gets the line "[orvex-desktop] " + label
// + " overlay unavailable, no " + description + ": " + error + "\n" on `errors`, and the next
// one is still tried.
void add(NativeViews& views, double width, double height, const ErrorSink& errors);

}  // namespace orvex_native_views::overlays
