// What the benches of the window manager on the real GTK layer share: the layer (GtkNativeViews
// with its GtkMainWindow, WebKitGTK views) handed to a fake host's `NativeShell` with a real
// registry on the system clock, the registry's main queue drained by the layer's GLib source, 20
// browser windows at "about:blank" opened at the start, and a bare WebKitGTK peer's context.
//
// The host is built as the window manager's tests build theirs (libs/testing's `FakeHost` with a
// real registry and a settings store in the temporary HOME), with the real layer and main window
// handed to its `NativeShell`, the layer as its application handle, and the registry's main queue
// the one the layer drains. The frame page is a transparent page that draws nothing, written into
// the temporary HOME and answered by the "wm" scheme, as the test frontend's is.
//
// For the benches of the browser tools: an engine task run to its end from the main thread
// (`run`), and a window's page loaded by the tools' own navigation (`go`).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/gtk_bench.h"
#include "desktop/browser/browser_parity/args.h"
#include "desktop/browser/browser_parity/reading.h"
#include "desktop/native-views/gtk/gtk_views.h"
#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/queue_source.h"
#include "desktop/native-views/gtk/ui_scheme.h"
#include "desktop/native-views/main_window.h"
#include "desktop/native-views/safari_agent.h"
#include "desktop/settings/store.h"
#include "desktop/shell/run_context/assets.h"
#include "desktop/windows/api.h"
#include "desktop/windows/building.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_bench::windows_gtk {

namespace win = orvex_windows::windows;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_native_views::gtk::GtkMainWindow;
using orvex_native_views::gtk::GtkNativeViews;
using Clock = std::chrono::steady_clock;

inline constexpr int kWindows = 20;
inline constexpr double kWidth = 760;
inline constexpr double kHeight = 520;

// The frame page: transparent and drawing nothing, as the test frontend's frame page.
inline constexpr std::string_view kFramePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>html, body { margin: 0; width: 100%; "
    "height: 100%; background: transparent; }</style></head><body></body></html>";

// A page of sixteen cards with text and gradients on `background`, titled `title`: loading and
// showing it is real work.
inline std::string card_page(std::string_view title, std::string_view background) {
  return "<!doctype html><html><head><title>" + std::string(title) +
         "</title><style>html,body{margin:0;height:100%;font:16px sans-serif;background:" + std::string(background) +
         "}.card{display:inline-block;width:120px;height:80px;margin:8px;border-radius:10px;"
         "background:linear-gradient(#6a11cb,#2575fc);color:white;padding:6px}</style></head><body><script>"
         "for (let i = 0; i < 16; i++) document.write('<div class=card>Card ' + i + ': the quick brown fox</div>');"
         "</script></body></html>";
}

// Stops the bench named `bench`: `what` could not be done.
[[noreturn]] inline void fail(std::string_view bench, std::string_view what) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(bench.size()), bench.data(), static_cast<int>(what.size()),
               what.data());
  std::abort();
}

// Whether the view's page shows the title `want` (loaded as far as its title).
inline bool shows_title(WebKitWebView* view, std::string_view want) {
  const char* title = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
  return title != nullptr && want == title;
}

inline double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Runs the main context until `done()`, sleeping in it between events: for conditions that a
// main-thread step (or a post that wakes the loop) makes true. A step that never ends stops the
// bench named `bench`.
template <class Done>
void loop_until(Done done, std::string_view bench) {
  orvex_bench::gtk::loop_until(std::move(done), bench);
}

// Turns the main context without sleeping until `done()`: for conditions another thread makes
// true without waking the loop (a build ending on the blocking pool).
template <class Done>
void spin_until(Done done, std::string_view bench) {
  const auto deadline = Clock::now() + orvex_bench::gtk::kStepLimit;
  while (!done()) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "%.*s: a step did not end within %llds\n", static_cast<int>(bench.size()),
                   bench.data(), static_cast<long long>(orvex_bench::gtk::kStepLimit.count()));
      std::abort();
    }
    g_main_context_iteration(nullptr, FALSE);
  }
}

inline void set_and_wake(std::atomic<bool>& flag) {
  flag.store(true);
  g_main_context_wakeup(nullptr);
}

inline orvex_engine::Task<void> probe_views(std::shared_ptr<GtkNativeViews> views, std::vector<std::string> labels,
                                            std::shared_ptr<std::vector<orvex_native_views::NativeView>> seen,
                                            std::shared_ptr<std::atomic<bool>> done) {
  *seen = co_await views->native_views(std::move(labels));
  set_and_wake(*done);
}

// The layer, its main window and the window manager's host over them, with 20 browser windows.
// Made once, on the main thread, after GTK is initialised.
struct World {
  std::string_view bench;  // named in the messages of a step that fails
  std::filesystem::path home;
  orvex_engine::Engine engine{4};
  orvex_engine::MainQueue queue;
  std::optional<orvex_native_views::gtk::QueueSource> source;
  std::shared_ptr<const orvex_desktop::run_context::Assets> assets;
  std::shared_ptr<orvex_clock::SystemClock> clock = std::make_shared<orvex_clock::SystemClock>();
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings;
  std::shared_ptr<win::WindowRegistry> registry = win::WindowRegistry::create(clock, &queue);
  std::shared_ptr<orvex_testing::FakeHost> host = orvex_testing::FakeHost::make();
  std::shared_ptr<GtkNativeViews> views;
  std::shared_ptr<GtkMainWindow> window;
  std::optional<orvex_windows::api::NativeShell> shell;
  WebKitWebContext* bare_context = nullptr;
  std::vector<std::string> open_ids;  // the 20 windows that stay
  int next_record = 0;

  // What the shell is handed as its main window, made from the real one (the real one itself when
  // none is given): a bench may put a recording wrapper in between.
  using WrapWindow =
      std::function<std::shared_ptr<orvex_native_views::MainWindow>(std::shared_ptr<GtkMainWindow>)>;

  World(std::filesystem::path h, std::string_view name, WrapWindow wrap = {}) : bench(name), home(std::move(h)) {
    orvex_engine::Engine::install(engine);
    source.emplace(queue, g_main_context_default());

    const std::filesystem::path frontend = home / "frontend";
    std::filesystem::create_directories(frontend);
    if (!orvex_fs::write_file_atomic(frontend / orvex_desktop::run_context::kFrameEntryPage, kFramePage)) {
      std::fprintf(stderr, "%.*s: the frame page could not be written\n", static_cast<int>(bench.size()),
                   bench.data());
      std::abort();
    }
    assets = std::make_shared<orvex_desktop::run_context::DirectoryAssets>(frontend);
    settings = orvex_settings::settings::SettingsStore::empty(home / "settings.json");

    const orvex_native_views::gtk::WindowOptions options;
    views = GtkNativeViews::create(options, assets, queue, home, clock);
    window = std::make_shared<GtkMainWindow>(views);
    host->set_settings(settings.get());
    host->put_state(registry);
    host->set_app(views);
    shell.emplace();
    shell->set(views, wrap ? wrap(window) : window);
    host->put_state(*shell);
    views->present();
    loop_until([&] { return gtk_widget_get_mapped(views->main_window()) != FALSE; }, bench);
    // What the shell does on every size of the main window: the canvas learns it.
    win::remember_inner_size(*host);

    bare_context = orvex_bench::gtk::bare_context(home, assets);

    for (int i = 0; i < kWindows; ++i) open_ids.push_back(open_browser().id);
  }

  ~World() {
    spin_until([] { return win::builds_running() == 0; }, bench);
    // The keyboard checks, pushes and leave animations still waiting go with the engine, before
    // the host and the layer they hold.
    engine.shutdown();
    host.reset();
    registry.reset();
    shell.reset();
    window.reset();
    views.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(bare_context);
    source.reset();
  }

  // The layer's views of the labels as it holds them now (after every step posted before).
  std::vector<orvex_native_views::NativeView> probe(std::vector<std::string> labels) {
    auto seen = std::make_shared<std::vector<orvex_native_views::NativeView>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    orvex_engine::spawn(engine, probe_views(views, std::move(labels), seen, done));
    loop_until([&] { return done->load(); }, bench);
    return *seen;
  }

  bool has_views(std::string_view id, bool content) const {
    return views->has(win::frame_label(id)) && (!content || views->has(win::content_label(id)));
  }
  bool has_none(std::string_view id) const {
    return !views->has(win::frame_label(id)) && !views->has(win::content_label(id));
  }

  struct Opened {
    std::string id;
    double to_views = 0;  // from the call until both views exist
    double call = 0;      // open_with itself
    double built = 0;     // from the call until the build ended
  };

  // Opens a browser window at "about:blank" from an engine task and waits for its build to end.
  Opened open_browser() {
    struct Shared {
      std::atomic<bool> done{false};
      Clock::time_point called;
      Clock::time_point returned;
      std::string id;
    };
    auto shared = std::make_shared<Shared>();
    auto open = [](std::shared_ptr<Host> on, std::shared_ptr<Shared> out) -> orvex_engine::Task<void> {
      std::optional<std::string> url = "about:blank";
      orvex_windows::opening::OpenOptions open_options;
      out->called = Clock::now();
      auto answer = orvex_windows::opening::open_with(*on, WindowKind::Browser, std::move(url),
                                                      std::move(open_options));
      out->returned = Clock::now();
      if (answer) out->id = orvex_windows::opening::window_ref_of(*answer).as_object().find("id")->as_string();
      set_and_wake(out->done);
      co_return;
    };
    orvex_engine::spawn(engine, open(host, shared));
    loop_until([&] { return shared->done.load() && (shared->id.empty() || has_views(shared->id, true)); }, bench);
    const Clock::time_point seen = Clock::now();
    if (shared->id.empty()) {
      std::fprintf(stderr, "%.*s: open_with failed\n", static_cast<int>(bench.size()), bench.data());
      std::abort();
    }
    spin_until([] { return win::builds_running() == 0; }, bench);
    const Clock::time_point built = Clock::now();
    return Opened{shared->id, seconds_between(shared->called, seen), seconds_between(shared->called, shared->returned),
                  seconds_between(shared->called, built)};
  }

  // Closes the window on the blocking pool, as the close command does, and waits until its views
  // are gone after the leave animation.
  void close(const std::string& id) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto run = [](std::shared_ptr<Host> on, std::string which,
                  std::shared_ptr<std::atomic<bool>> flag) -> orvex_engine::Task<void> {
      auto step = [on, which] { return win::close_window(*on, which); };
      auto closed = co_await orvex_engine::blocking(std::move(step));
      (void)closed;
      set_and_wake(*flag);
    };
    orvex_engine::spawn(engine, run(host, id, done));
    loop_until([&] { return done->load() && has_none(id); }, bench);
  }

  // Adds a record straight into the registry, on top and focused, as opening leaves it.
  WindowInfo add_record(WindowKind kind) {
    auto state = registry->lock();
    WindowInfo record;
    record.id = std::string(kind == WindowKind::Terminal ? "t" : "b") + std::to_string(++next_record);
    record.kind = kind;
    record.rect = {200, 120, kWidth, kHeight};
    record.z = ++state->top_z;
    if (kind == WindowKind::Browser) record.url = "about:blank";
    state->windows.push_back(record);
    state->focused = record.id;
    return record;
  }

  // A bare view in an offscreen window of its own, with our user agent and the window's size (or
  // the one given), told to load `url`.
  struct Bare {
    GtkWidget* offscreen = nullptr;
    WebKitWebView* view = nullptr;
  };
  Bare bare_view(const char* url, double width = kWidth, double height = kHeight) const {
    Bare bare;
    bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", bare_context, nullptr));
    webkit_settings_set_user_agent(webkit_web_view_get_settings(bare.view),
                                   orvex_native_views::safari_agent_adapter::user_agent().c_str());
    bare.offscreen = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(bare.offscreen), GTK_WIDGET(bare.view));
    gtk_widget_set_size_request(GTK_WIDGET(bare.view), static_cast<int>(width), static_cast<int>(height));
    gtk_window_resize(GTK_WINDOW(bare.offscreen), static_cast<int>(width), static_cast<int>(height));
    gtk_widget_show_all(bare.offscreen);
    webkit_web_view_load_uri(bare.view, url);
    return bare;
  }
};

// Runs the task on the world's engine, spinning the main loop until it ends: its answer and time.
template <class T>
std::pair<T, double> run(World& world, orvex_engine::Task<T> task) {
  struct Shared {
    std::atomic<bool> done{false};
    std::optional<T> answer;
  };
  auto shared = std::make_shared<Shared>();
  auto wrap = [](orvex_engine::Task<T> inner, std::shared_ptr<Shared> out) -> orvex_engine::Task<void> {
    out->answer.emplace(co_await std::move(inner));
    set_and_wake(out->done);
  };
  const auto start = Clock::now();
  orvex_engine::spawn(world.engine, wrap(std::move(task), shared));
  loop_until([&] { return shared->done.load(); }, world.bench);
  return {std::move(*shared->answer), orvex_bench::gtk::seconds_since(start)};
}

// The window shows the page, with the page half in it, navigated by the browser tools for the
// console. A window's first load in a bench's world may fail inside WebKit ("internally failed
// load"); the next one is tried then.
inline bool go(World& world, const std::string& id, const std::string& url) {
  namespace bp = orvex_browser::browser_parity;
  std::string why;
  for (int attempt = 0; attempt < 3; ++attempt) {
    bp::args::NavigateArgs args{.url = url, .tab_id = bp::args::TabRef{id}};
    auto [went, seconds] =
        run(world, bp::reading::navigate(*world.host, orvex_wm_types::caller::Caller::Console{}, std::move(args)));
    (void)seconds;
    if (went && went->find("loading") == nullptr) return true;
    why = went ? orvex_json::to_string(*went) : went.error().code + ": " + went.error().message;
  }
  std::fprintf(stderr, "%s: %s\n", url.c_str(), why.c_str());
  return false;
}

}  // namespace orvex_bench::windows_gtk
