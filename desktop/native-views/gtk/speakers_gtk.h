// Speaker choice in WebKitGTK web views: the engine's feature switches (`webkit_settings_*_feature`)
// and the routing script run in pages.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/native-views/speakers.h"

typedef struct _WebKitWebView WebKitWebView;

namespace orvex_native_views::gtk {

class GtkNativeViews;

// Main thread: switches on the speaker features this WebKit has in the view's settings, in the
// engine's order: their keys (none for a null view).
std::vector<std::string> enable_speakers(WebKitWebView* view);

class GtkSpeakers final : public speakers::Speakers {
 public:
  // Main thread: the thread that makes it is the one that runs GTK.
  explicit GtkSpeakers(const std::shared_ptr<GtkNativeViews>& views);

  // On the main thread the features are switched at once and their keys answered. Another thread
  // posts the switching and waits for it up to 500 ms, answering the keys it switched (empty when
  // it did not run in time); an engine worker does not wait and is answered empty. A post that
  // fails writes a line to standard error.
  std::vector<std::string> enable_for(std::string_view label) override;
  void route_media(std::vector<std::string> labels, std::string device_label) override;

 private:
  std::weak_ptr<GtkNativeViews> views_;
  std::thread::id main_thread_;
};

}  // namespace orvex_native_views::gtk
