// Web-view snapshots on WebKitGTK: the visible region of the view as WebKit paints it
// (`webkit_web_view_get_snapshot`), cut to the asked rectangle and scaled with cairo, encoded as
// PNG (libpng, at a light compression level) or JPEG (libjpeg), with the flat test of `snapshot.h`
// on the final bitmap.
#pragma once

#include <memory>
#include <string>

#include "desktop/native-views/snapshot.h"
#include "libs/platform/engine/task.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _cairo_surface cairo_surface_t;

namespace orvex_native_views::gtk {

class GtkNativeViews;

namespace snapshot {

using orvex_native_views::snapshot::Answer;
using orvex_native_views::snapshot::AnswerSlot;
using orvex_native_views::snapshot::SnapshotOptions;
using orvex_native_views::snapshot::WebviewSnapshot;

// Main thread: takes the picture of `view` (null: "the webview has no native view") as `options`
// say and answers through `slot` once WebKit has painted it. With `after_screen_updates` the
// picture is asked for after the view's next painted frame.
void take(WebKitWebView* view, const SnapshotOptions& options, std::shared_ptr<AnswerSlot> slot);

// Main thread: `surface` (an image surface in device pixels) cut and scaled as `plan` says for
// `device_scale` device pixels a point, then encoded. The surface is left as it was.
Answer encode(cairo_surface_t* surface, const orvex_native_views::snapshot::Plan& plan, double device_scale,
              bool jpeg, double quality);

// The snapshot source over the layer's labelled views; holds the layer weakly. Any thread.
class ViewsSource final : public orvex_native_views::snapshot::SnapshotSource {
 public:
  explicit ViewsSource(std::weak_ptr<GtkNativeViews> views) : views_(std::move(views)) {}
  bool has(std::string_view label) const override;
  std::expected<void, std::string> take(std::string label, SnapshotOptions options,
                                        std::shared_ptr<AnswerSlot> slot) override;

 private:
  std::weak_ptr<GtkNativeViews> views_;
};

// `orvex_native_views::snapshot::snapshot_webview` of a label of `views`, from any task; only the
// layer's clock is held while it waits.
orvex_engine::Task<std::expected<WebviewSnapshot, std::string>> snapshot_webview(GtkNativeViews& views,
                                                                               std::string label,
                                                                               SnapshotOptions options);

}  // namespace snapshot
}  // namespace orvex_native_views::gtk
