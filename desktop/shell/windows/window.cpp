#include "desktop/shell/windows/window.h"

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/app-host/media_surface_view.h"
#include "desktop/computer-use/gtk/real_input_gtk.h"
#include "desktop/computer-use/gtk/seat_views_gtk.h"
#include "desktop/consent/gate.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/gtk/clipboard_gtk.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/panels.h"
#include "desktop/native-views/gtk/capture_gtk.h"
#include "desktop/native-views/gtk/input_monitor.h"
#include "desktop/shell/windows/keys_shell.h"
#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/menu_gtk.h"
#include "desktop/native-views/gtk/mpris.h"
#include "desktop/native-views/gtk/screen_grab.h"
#include "desktop/native-views/gtk/seat_pages.h"
#include "desktop/native-views/gtk/start_card_gtk.h"
#include "desktop/native-views/gtk/trusted_shell.h"
#include "desktop/native-views/gtk/speakers_gtk.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/native-views/ui_pages.h"
#include "desktop/native-views/webviews.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/page_call.h"
#include "desktop/shell/core/window_ipc.h"
#include "desktop/shell/ipc/guard.h"
#include "desktop/shell/run_context/run_context.h"
#include "desktop/shell/startup/starting_card.h"
#include "desktop/shell/windows/halo_shell.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/focus.h"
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

// The window manager's close button hides the window: destroying it would take every view with it.
gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  ORVEX_LOG_INFO(kTarget, "the main window was closed; it is hidden until this program is asked to come forward");
  gtk_widget_hide(window);
  return TRUE;
}

// The native window that holds the view `label`: every view of the program is drawn in the main
// window. Null when the window is gone.
GtkWindow* window_holding(const std::weak_ptr<views_gtk::GtkNativeViews>& weak) {
  const auto views = weak.lock();
  GtkWidget* window = views ? views->main_window() : nullptr;
  return window != nullptr ? GTK_WINDOW(window) : nullptr;
}

// The window buttons of the program's own pages, on the native window that holds the calling
// page. The guard calls them on the main thread. Closing is the window manager's close (the main
// window hides); a drag follows the pointer from where it is now.
void fill_window_buttons(ipc_guard::Hooks& hooks, const std::shared_ptr<views_gtk::GtkNativeViews>& views) {
  const std::weak_ptr<views_gtk::GtkNativeViews> weak = views;
  hooks.close_window = [weak](std::string_view) {
    if (GtkWindow* window = window_holding(weak)) gtk_window_close(window);
  };
  hooks.minimize_window = [weak](std::string_view) {
    if (GtkWindow* window = window_holding(weak)) gtk_window_iconify(window);
  };
  hooks.start_drag = [weak](std::string_view label) -> std::expected<void, std::string> {
    GtkWindow* window = window_holding(weak);
    if (window == nullptr) return std::unexpected("no native window holds webview \"" + std::string(label) + "\"");
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return {};  // no pointer to follow: nothing to drag, and nothing to tell
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
    return {};
  };
}

class GtkWindowing final : public shell::Windowing {
 public:
  GtkWindowing(std::shared_ptr<api::Core> core, run_context::RunContext& context)
      : core_(std::move(core)), context_(context) {}

  std::expected<void, std::string> make_main_window() override;
  std::shared_ptr<starting_card::native::Card> start_card() override;
  void follow_main_window() override;
  std::expected<void, std::string> install_menu(const orvex_native_views::menu::Menu& menu,
                                                std::function<void(std::string_view id)> on_item) override;
  std::expected<void, std::string> add_desktop_webview() override;
  void arrange_furniture() override;
  void install_key_monitor() override;
  void install_global_keys() override;
  void hand_keyboard_to_desktop() override;

 private:
  std::shared_ptr<api::Core> core_;
  run_context::RunContext& context_;
  std::shared_ptr<views_gtk::GtkNativeViews> views_;
  std::shared_ptr<orvex_native_views::InputProvenance> provenance_;
  std::shared_ptr<orvex_native_views::gtk::GtkSeatPages> seat_pages_;
};

std::expected<void, std::string> GtkWindowing::make_main_window() {
  const std::shared_ptr<api::Core>& core = core_;
  const std::optional<std::filesystem::path> home = home_folder();
  // Before the first web view: where shared web views keep their website data.
  orvex_native_views::process_pool::choose_shared_store(home,
                                                        orvex_policy::permissions::consent_gate::real_home_folder());

  // The views answer the UI's pages for the rest of the process; the context keeps no other use.
  std::shared_ptr<const run_context::Assets> assets = std::move(context_.assets);
  if (!assets) assets = std::make_shared<run_context::EmptyAssets>();
  const views_gtk::WindowOptions options;
  auto views = views_gtk::GtkNativeViews::create(options, std::move(assets), orvex_engine::MainQueue::global(),
                                                 home.value_or(std::filesystem::path(".")),
                                                 std::make_shared<orvex_clock::SystemClock>());
  if (!views) return std::unexpected(std::string("the main window could not be made"));
  // Input another program posts (through XTest) never reaches the permission card, the console or
  // an answer page; the monitor holds what it learns for the rest of the process. The seat watch
  // finds the web views it watches for the person's input by their labels.
  provenance_ = std::make_shared<orvex_native_views::InputProvenance>(std::make_shared<orvex_clock::SystemClock>());
  provenance_->set_view_finder([weak = std::weak_ptr<views_gtk::GtkNativeViews>(views)](std::string_view label) {
    const std::shared_ptr<views_gtk::GtkNativeViews> held = weak.lock();
    return held != nullptr ? static_cast<orvex_native_views::ViewRef>(held->view_for(label)) : nullptr;
  });
  // The person's presses and keys count for the window whose content the view shows.
  provenance_->set_window_resolver(
      [weak = std::weak_ptr<views_gtk::GtkNativeViews>(views)](orvex_native_views::ViewRef view) {
        const std::shared_ptr<views_gtk::GtkNativeViews> held = weak.lock();
        if (held == nullptr) return std::optional<std::string>();
        const std::optional<std::string> label = held->label_of(static_cast<const WebKitWebView*>(view));
        return label ? orvex_windows::caller_identity::content_window_id(*label) : std::nullopt;
      });
  // Before the first content view: a page's script dialogs never block it. A page nobody sits at
  // gets the default answer at once (an alert done, a confirm cancelled, a prompt empty). A seated
  // page's report of the person's touch counts only as the input monitor's provenance confirms it.
  seat_pages_ = orvex_native_views::gtk::GtkSeatPages::install(
      *views, orvex_native_views::seat_page::person_input_of(provenance_));

  // Every page's IPC invocation passes the guard; the handler holds it, and the views the handler,
  // so it lives as long as they do.
  ipc_guard::Hooks hooks = window_ipc::ready_hooks(core);
  // The desktop's first frame takes the start card down, once the core holds the application.
  hooks.close_start_card = [weak = std::weak_ptr<api::Core>(core)] {
    const std::shared_ptr<api::Core> held = weak.lock();
    starting_card::close_after_first_frame(held && held->app() != nullptr);
  };
  fill_window_buttons(hooks, views);
  auto guard = std::make_shared<ipc_guard::Guard>(core->trace_log(), std::move(hooks));
  // A page's `wm` call runs as the person only when the person's own input stands behind it.
  if (auto registered = guard->register_body(
          "wm_call", page_call::wm_call(core, std::shared_ptr<orvex_native_views::gestures::Ledger>(
                                                  provenance_, &provenance_->gestures())));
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
  auto main_window = std::make_shared<orvex_native_views::gtk::GtkMainWindow>(views);
  core->set_main_window(main_window);
  core->set_capture(std::make_shared<orvex_native_views::gtk::capture_gtk::GtkCapture>(views));
  core->set_halo(std::make_shared<GtkHalo>(views));
  core->set_speakers(std::make_shared<orvex_native_views::gtk::GtkSpeakers>(views));
  core->set_input_provenance(provenance_);
  // Media surfaces: their hidden views are fenced and held silent by the trusted-view shell, made here
  // on the main thread before any surface opens.
  if (auto* trusted = orvex_host::host::state<orvex_app_host::media_surface::view_adapter::TrustedShellSlot>(*core)) {
    trusted->set(orvex_native_views::gtk::GtkTrustedShell::create(views));
  }
  // Seats drive pages in a script world of their own, over the seated pages above; set before the
  // command port serves anyone.
  if (auto* seat = orvex_host::host::state<orvex_computer_use::seat::world::NativeSeat>(*core)) {
    seat->views = std::make_shared<orvex_computer_use::gtk::GtkSeatViews>(views, seat_pages_);
  }
  // The person's own file and folder choosers, over the main window.
  auto panels = std::make_shared<orvex_native_views::gtk::GtkPanels>(views);
  core->set_picker([post = orvex_native_views::gtk::post_to(views), panels](orvex_native_views::dialog::PickKind kind,
                                                                            std::optional<std::string> start) {
    return orvex_native_views::dialog::pick(post, panels, kind == orvex_native_views::dialog::PickKind::Folder,
                                            std::move(start));
  });
  // What package ops use of the desktop: screen pictures, the now-playing display on the session
  // bus, and the Save chooser over the main window.
  core->set_desk(orvex_native_views::DeskServices{
      .grabber = std::make_shared<orvex_native_views::gtk::screen_grab::Grabber>(views),
      .now_playing = std::shared_ptr<orvex_native_views::media::Center>(orvex_native_views::gtk::MprisCenter::open()),
      .post = orvex_native_views::gtk::post_to(views),
      .panels = panels,
  });
  core->set_clipboard(orvex_native_views::gtk::clipboard_board(views));

  if (GtkWidget* window = views->main_window()) {
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  }
  views_ = std::move(views);
  views_->present();
  // Real input goes to the X server through XTEST, and pointer events for this program alone into
  // GDK's queue.
  orvex_computer_use::gtk::install_real_input(*core, views_, std::move(main_window));
  return {};
}

std::shared_ptr<starting_card::native::Card> GtkWindowing::start_card() {
  if (!views_) return nullptr;
  return std::make_shared<views_gtk::GtkStartCard>(views_);
}

void GtkWindowing::follow_main_window() {
  if (!views_) return;
  orvex_windows::windows::remember_inner_size(*core_);
  follow_window_size(views_, core_);
}

std::expected<void, std::string> GtkWindowing::install_menu(const orvex_native_views::menu::Menu& menu,
                                                            std::function<void(std::string_view id)> on_item) {
  if (!views_) return std::unexpected(std::string("there is no main window"));
  return views_gtk::install_menu_bar(*views_, menu, std::move(on_item));
}

std::expected<void, std::string> GtkWindowing::add_desktop_webview() {
  if (!views_) return std::unexpected(std::string("there is no main window"));
  const views_gtk::WindowOptions options;
  GtkWidget* window = views_->main_window();
  int width = options.width;
  int height = options.height;
  if (window != nullptr) gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  orvex_native_views::ViewSpec host_ui;
  host_ui.label = std::string(kHostUi);
  host_ui.url = orvex_native_views::ui_url::url_for(kHostUiQuery);
  host_ui.frame = orvex_native_views::Rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
  return views_->add_child(host_ui);
}

void GtkWindowing::arrange_furniture() {
  // The pill and the full-window overlays come after the desktop's first frame, or without it.
  orvex_windows::windows::furniture::fallback(*core_);
  if (views_) views_->trace_cursor_sets();
}

void GtkWindowing::install_key_monitor() { orvex_desktop::install_key_monitor(*core_); }

void GtkWindowing::install_global_keys() {
  if (views_) orvex_desktop::install_global_keys(core_, *views_);
  // After the key monitor: it sees each key press before the injected-input monitor does.
  if (provenance_) orvex_native_views::gtk::injected_input::install(provenance_);
}

void GtkWindowing::hand_keyboard_to_desktop() { orvex_windows::windows::hand_keyboard(*core_, kHostUi); }

}  // namespace

std::unique_ptr<shell::Windowing> make_windowing(const std::shared_ptr<api::Core>& core,
                                                 run_context::RunContext& context) {
  return std::make_unique<GtkWindowing>(core, context);
}

}  // namespace orvex_desktop
