// The native view layer on GTK 3 and WebKitGTK (X11).
//
// The main window holds one stage widget. Each web view lives in an offscreen window of its own and
// the stage paints their surfaces in stacking order with cairo, so translation, clips, rounded
// corners, holes and fades are plain drawing, and the stage decides which view takes a pointer
// event (draw offsets, hit shapes and click-through included) and forwards it there.
//
// Every GTK and WebKit call runs on the main thread, the one that runs the GTK main loop; the
// `NativeViews` operations reach it through the main queue as `api.h` says.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/app.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/halo.h"
#include "libs/platform/clock/clock.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkWidget GtkWidget;

namespace orvex_desktop::run_context {
class Assets;
}
namespace orvex_engine {
class MainQueue;
}

namespace orvex_native_views::gtk {

struct WindowOptions {
  std::string title = "Orvex";
  int width = 1440;
  int height = 900;
  int min_width = 1024;
  int min_height = 700;
};

class GtkNativeViews final : public NativeViews,
                             public orvex_host::app::App,
                             public std::enable_shared_from_this<GtkNativeViews> {
 public:
  // Main thread only, after GTK is initialised: makes the main window with its stage (not yet
  // shown), the shared web context with its data under `home`/.orvex-desktop/webkit, and the
  // "wm" scheme answered from `assets`. Work from other threads is posted to `queue`, which the
  // GTK main loop drains.
  static std::shared_ptr<GtkNativeViews> create(const WindowOptions& options,
                                                std::shared_ptr<const orvex_desktop::run_context::Assets> assets,
                                                orvex_engine::MainQueue& queue, std::filesystem::path home,
                                                std::shared_ptr<const orvex_clock::Clock> clock);
  ~GtkNativeViews() override;

  // Main thread: shows the main window.
  void present();
  GtkWidget* main_window() const;
  // Main thread: puts `child` over the stage (above every web view), shown or not as it is;
  // `pass_through`: pointer input goes through it to the stage.
  void add_overlay(GtkWidget* child, bool pass_through);
  // Main thread: the web view holding the keyboard, or null.
  WebKitWebView* focused_view() const;
  // Main thread, once the host UI's view exists: when ORVEX_TRACE_CURSOR is exactly "1", logs the
  // first 60 cursor changes of every view (made so far or later) with the stack that made them.
  void trace_cursor_sets();

  // NativeViews
  std::expected<void, std::string> add_child(const ViewSpec& spec) override;
  std::vector<Added> add_children(std::vector<ViewSpec> specs) override;
  void close(std::string_view label) override;
  bool has(std::string_view label) const override;
  bool open_private_store(std::string key) override;
  bool close_private_store(std::string_view key) override;
  bool proxy_private_store(std::string_view key, std::string proxy_url) override;
  std::optional<page_health::PageHealth> page_health(std::string_view label) const override;
  const orvex_engine::Notify* page_loads() const override;
  void set_frame(std::string_view label, Rect frame) override;
  void set_hidden(std::string_view label, bool hidden) override;
  void load_url(std::string_view label, std::string url) override;
  void reload(std::string_view label) override;
  std::optional<std::string> history_entry(std::string_view label, bool forward) override;
  void restack(std::vector<std::string> labels) override;
  void round_content(std::string_view label, double radius) override;
  void translate_layer(std::string_view label, double dx, double dy) override;
  void clip_to_canvas(std::string_view label, std::optional<Rect> clip) override;
  void shape_page(std::string_view label, PageShape shape) override;
  void focus(std::string_view label) override;
  void gesture_only(std::string_view label) override;
  void set_draw_offset(std::string_view label, double dx, double dy) override;
  void set_hit_shape(std::string_view label, std::optional<HitShape> shape) override;
  void make_click_through(std::string_view label) override;
  // Defined in eval.cpp.
  orvex_engine::Task<EvalAnswer> evaluate(std::string label, std::string script, std::optional<std::string> world,
                                          Gesture gesture) override;
  UserScript add_user_script(std::string_view label, std::string_view world, std::string_view source) override;
  orvex_engine::Task<orvex_native_views::ProcessEnded> end_process(std::string label) override;
  // Probes.
  orvex_engine::Task<std::vector<NativeView>> native_views(std::vector<std::string> labels) override;
  orvex_engine::Task<std::optional<std::string>> view_at_point(std::vector<std::string> labels, double x,
                                                               double y) override;
  orvex_engine::Task<std::vector<std::string>> first_responder_labels(std::vector<std::string> labels) override;
  // The view holding the keyboard when the last change of the keyboard's view was a button press
  // into it (or the person pressed into it since).
  orvex_engine::Task<std::vector<std::string>> pressed_responder_labels(std::vector<std::string> labels) override;
  orvex_engine::Task<bool> accepts_first_mouse(std::string label) override;
  // The view's allocated width (its frame's while it has no allocation yet) times the main window's
  // scale factor.
  orvex_engine::Task<std::optional<PixelWidth>> pixel_width(std::string label) override;
  std::shared_ptr<orvex_native_views::snapshot::SnapshotSource> snapshot_source() override;
  void set_invoke_handler(InvokeHandler handler) override;
  void set_background_handler(SchemeHandler handler) override;
  void set_pdf_handler(SchemeHandler handler) override;
  void set_app_handler(SchemeHandler handler) override;
  bool emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  std::string user_agent() const override;
  std::string shell_version() const override;

  // The halo around the focused window, painted by the stage directly below the view `below` (the
  // window's frame view) for as long as that view exists: the shadows around `window` (relative to
  // `container`) inside `container` (in the main window's points), the window's rounded rectangle
  // (corner radius `window_corner`) left clear. It is drawing, not a view, so it takes no clicks.
  // Setting replaces the halo before; clearing removes it. Any thread: applied on the main thread in
  // the order posted, with the other changes to the views.
  void set_underlay(std::string_view below, Rect container, Rect window, std::span<const halo::Shadow> shadows,
                    double window_corner);
  void clear_underlay();

  // ---- for the layer's services (eval.cpp, dialogs, content rules, ...) and the tests: main
  // thread only ----
  // The web view of a label, or null.
  WebKitWebView* view_for(std::string_view label) const;
  // The label of a web view of the layer; none for another view.
  std::optional<std::string> label_of(const WebKitWebView* view) const;
  // The labels of the pop-ups pages opened that show now ("" for the toolkit's own).
  std::vector<std::string> popups_shown() const;
  // The web view and window of the shown pop-up labelled `label`; nulls when none shows.
  std::pair<WebKitWebView*, GtkWidget*> popup_for(std::string_view label) const;
  // Called for every web view made from now on, once it exists and before its first load (to
  // connect its signals); hooks run in the order they were added.
  using ViewHook = std::function<void(std::string_view label, WebKitWebView* view)>;
  void on_view_added(ViewHook hook);
  // Asked for every download a page in a private data store starts, with the page's view label
  // (empty when no view started it) and the address: false cancels the download. Unset: private
  // downloads go as WebKit lets them. Set once at start-up; stores opened before keep none.
  using DownloadDecision = std::function<bool(std::string_view label, std::string_view url)>;
  void on_private_download(DownloadDecision decide);
  // The one web context every shared view uses.
  WebKitWebContext* shared_context() const;
  // Queues `step` to the main thread; false when the loop is gone.
  bool post(std::function<void()> step) const;
  const orvex_clock::Clock& clock() const;
  // The same clock, for work that waits on it and must not keep the layer alive (any thread).
  std::shared_ptr<const orvex_clock::Clock> shared_clock() const;

 private:
  struct State;
  explicit GtkNativeViews(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Main thread: what every web context of the program gets before its first page: the web-process
// extension folder (`orvex-webext` beside the executable, never from the environment, holding only
// the extension) and its start-up data.
// Defined in eval.cpp.
void prepare_context(WebKitWebContext* context);

}  // namespace orvex_native_views::gtk
