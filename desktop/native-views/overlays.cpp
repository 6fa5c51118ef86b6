#include "desktop/native-views/overlays.h"

#include <string>

#include "desktop/native-views/ui_pages.h"

namespace orvex_native_views::overlays {

void add(NativeViews& views, double width, double height, const ErrorSink& errors) {
  for (const Overlay& overlay : kOverlays) {
    ViewSpec spec;
    spec.label = std::string(overlay.label);
    spec.url = ui_url::url_for(overlay.query);
    spec.frame = Rect{0, 0, width, height};
    spec.transparent = true;
    if (auto added = views.add_child(spec); !added) {
      std::string line = "[orvex-desktop] ";
      line += overlay.label;
      line += " overlay unavailable, no ";
      line += overlay.description;
      line += ": ";
      line += added.error();
      line += '\n';
      if (errors) errors(line);
      continue;
    }
    views.make_click_through(overlay.label);
  }
}

}  // namespace orvex_native_views::overlays
