#include "desktop/shell/windows/window.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/consent/gate.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/gtk/clipboard_gtk.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/panels.h"
#include "desktop/native-views/gtk/capture_gtk.h"
#include "desktop/native-views/gtk/input_monitor.h"
#include "desktop/shell/windows/keys_shell.h"
#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/speakers_gtk.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/native-views/ui_pages.h"
#include "desktop/native-views/webviews.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/page_call.h"
#include "desktop/shell/core/window_ipc.h"
#include "desktop/shell/ipc/guard.h"
#include "desktop/shell/run_context/run_context.h"
#include "desktop/shell/windows/halo_shell.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/lazy_overlays.h"
#include "desktop/windows/caller_identity.h"
#include "desktop/windows/panels.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/state_push.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop {
namespace {

constexpr std::string_view kTarget = "orvex_desktop::window";
// The desktop web view: the host UI, covering the whole main window.
constexpr std::string_view kHostUi = "host-ui";
constexpr std::string_view kHostUiQuery = "mode=desktop";

namespace views_gtk = orvex_native_views::gtk;

// The HOME the program runs under, when set and not empty.
std::optional<std::filesystem::path> home_folder() {
  const auto home = orvex_fs::env_text("HOME");
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home);
}

// What the main window's size changes reach: the views (held weakly: the window's signal may
// outlive them at the end of the process) and the core.
struct Followers {
  std::weak_ptr<views_gtk::GtkNativeViews> views;
  std::weak_ptr<api::Core> core;
  int width = -1;
  int height = -1;
  int scale = -1;
};

// A new size (or scale) of the main window: the host UI covers it, the canvas learns it, and the
// windows are laid out again (or, when the change was entering or leaving fullscreen, the
// fullscreen change does that); then the UI hears the new state.
void on_size_allocate(GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
  auto& followers = *static_cast<Followers*>(data);
  const auto views = followers.views.lock();
  if (!views) return;
  views->set_frame(kHostUi, orvex_native_views::Rect{0, 0, static_cast<double>(allocation->width),
                                                     static_cast<double>(allocation->height)});
  const auto core = followers.core.lock();
  if (!core) return;
  const int scale = gtk_widget_get_scale_factor(widget);
  const bool changed =
      allocation->width != followers.width || allocation->height != followers.height || scale != followers.scale;
  followers.width = allocation->width;
  followers.height = allocation->height;
  followers.scale = scale;
  orvex_windows::windows::remember_inner_size(*core);
  if (!changed) return;
  if (!orvex_windows::windows::sync_fullscreen(*core)) {
    orvex_windows::windows::resize_console(*core);
    orvex_windows::windows::retile_all(*core);
    orvex_windows::windows::relayout_all(*core);
  }
  orvex_windows::windows::push_state(*core);
}

void free_followers(gpointer data, GClosure*) { delete static_cast<Followers*>(data); }

void follow_window_size(const std::shared_ptr<views_gtk::GtkNativeViews>& views, const std::shared_ptr<api::Core>& core) {
  GtkWidget* window = views->main_window();
  if (window == nullptr) return;
  g_signal_connect_data(window, "size-allocate", G_CALLBACK(on_size_allocate), new Followers{views, core},
                        free_followers, static_cast<GConnectFlags>(0));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  ORVEX_LOG_INFO(kTarget, "the main window was closed; the program ends");
  (*static_cast<std::function<void()>*>(data))();
  return TRUE;
}

void free_on_close(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool make_main_window(const std::shared_ptr<api::Core>& core, run_context::RunContext& context,
                      std::function<void()> on_close) {
  const std::optional<std::filesystem::path> home = home_folder();
  // Before the first web view: where shared web views keep their website data.
  orvex_native_views::process_pool::choose_shared_store(home,
                                                        orvex_policy::permissions::consent_gate::real_home_folder());

  // The views answer the UI's pages for the rest of the process; the context keeps no other use.
  std::shared_ptr<const run_context::Assets> assets = std::move(context.assets);
  if (!assets) assets = std::make_shared<run_context::EmptyAssets>();
  const views_gtk::WindowOptions options;
  auto views = views_gtk::GtkNativeViews::create(options, std::move(assets), orvex_engine::MainQueue::global(),
                                                 home.value_or(std::filesystem::path(".")),
                                                 std::make_shared<orvex_clock::SystemClock>());
  if (!views) {
    ORVEX_LOG_ERROR(kTarget, "the main window could not be made");
    return false;
  }

  // Every page's IPC invocation passes the guard; the handler holds it, and the views the handler,
  // so it lives as long as they do.
  auto guard = std::make_shared<ipc_guard::Guard>(core->trace_log(), window_ipc::ready_hooks(core));
  // Input another program posts (through XTest) never reaches the permission card, the console or
  // an answer page; the monitor holds what it learns for the rest of the process.
  auto provenance = std::make_shared<orvex_native_views::InputProvenance>(std::make_shared<orvex_clock::SystemClock>());
  // The key monitor sees each key press before the injected-input monitor does.
  install_keys(core, *views);
  orvex_native_views::gtk::injected_input::install(provenance);
  // A page's `wm` call runs as the person only when the person's own input stands behind it.
  if (auto registered = guard->register_body(
          "wm_call", page_call::wm_call(core, std::shared_ptr<orvex_native_views::gestures::Ledger>(
                                                  provenance, &provenance->gestures())));
      !registered) {
    ORVEX_LOG_ERROR(kTarget, "the page call could not be registered: {}", registered.error());
  }
  if (auto registered = window_ipc::register_bodies(*guard, core); !registered) {
    ORVEX_LOG_ERROR(kTarget, "the window commands of pages could not be registered: {}", registered.error());
  }
  views->set_invoke_handler(ipc_guard::Guard::handler(std::move(guard)));
  // A page in a private window downloads nothing: the download is noted under its window and
  // cancelled before it writes a byte.
  views->on_private_download([weak = std::weak_ptr<api::Core>(core)](std::string_view label, std::string_view url) {
    const std::shared_ptr<api::Core> held = weak.lock();
    if (!held) return false;
    const std::string id = orvex_windows::caller_identity::content_window_id(label).value_or(std::string(label));
    namespace store = orvex_windows::windows::private_store;
    return store::refuse_download(*held, id, store::DownloadRequest{std::string(url), {}});
  });

  core->set_app(views);
  core->set_native_views(views);
  core->set_main_window(std::make_shared<orvex_native_views::gtk::GtkMainWindow>(views));
  core->set_capture(std::make_shared<orvex_native_views::gtk::capture_gtk::GtkCapture>(views));
  core->set_halo(std::make_shared<GtkHalo>(views));
  core->set_speakers(std::make_shared<orvex_native_views::gtk::GtkSpeakers>(views));
  core->set_input_provenance(provenance);
  // The person's own file and folder choosers, over the main window.
  auto panels = std::make_shared<orvex_native_views::gtk::GtkPanels>(views);
  core->set_picker([post = orvex_native_views::gtk::post_to(views), panels](orvex_native_views::dialog::PickKind kind,
                                                                            std::optional<std::string> start) {
    return orvex_native_views::dialog::pick(post, panels, kind == orvex_native_views::dialog::PickKind::Folder,
                                            std::move(start));
  });
  core->set_clipboard(orvex_native_views::gtk::clipboard_board(views));

  GtkWidget* window = views->main_window();
  int width = options.width;
  int height = options.height;
  if (window != nullptr) gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  orvex_native_views::ViewSpec host_ui;
  host_ui.label = std::string(kHostUi);
  host_ui.url = orvex_native_views::ui_url::url_for(kHostUiQuery);
  host_ui.frame = orvex_native_views::Rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
  if (auto added = views->add_child(host_ui); !added) {
    ORVEX_LOG_ERROR(kTarget, "the host UI could not be opened: {}", added.error());
    return false;
  }
  views->trace_cursor_sets();
  // The pill and the full-window overlays come after the desktop's first frame, or without it.
  orvex_windows::windows::furniture::fallback(*core);
  follow_window_size(views, core);
  if (window != nullptr && on_close) {
    g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete), new std::function<void()>(std::move(on_close)),
                          free_on_close, static_cast<GConnectFlags>(0));
  }
  views->present();
  return true;
}

}  // namespace orvex_desktop
