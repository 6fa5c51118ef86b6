// The toolkit's file choosers on GTK: `GtkFileChooserNative` over the main window, shown modally.
// Main thread, like the layer; `post_to` lets `dialog::pick` reach it from anywhere.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/native-views/dialog.h"

namespace orvex_native_views::gtk {

class GtkNativeViews;

class GtkPanels final : public dialog::Panels {
 public:
  // The choosers stand over the layer's main window while it exists.
  explicit GtkPanels(std::weak_ptr<GtkNativeViews> views) : views_(std::move(views)) {}
  void run_panel(bool folder, const std::optional<std::string>& start, Done done) override;
  void run_save_panel(std::string_view name, Done done) override;

 private:
  std::weak_ptr<GtkNativeViews> views_;
};

// Steps queued to the layer's main thread; "the main loop is not running" once it cannot take them.
dialog::Post post_to(std::weak_ptr<GtkNativeViews> views);

}  // namespace orvex_native_views::gtk
