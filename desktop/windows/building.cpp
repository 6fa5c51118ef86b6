#include "desktop/windows/building.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <span>
#include <utility>

#include "desktop/host/hooks.h"
#include "desktop/host/host.h"
#include "desktop/native-views/speakers.h"
#include "desktop/native-views/ui_pages.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/agent_page.h"
#include "desktop/windows/api.h"
#include "desktop/windows/browser_content.h"
#include "desktop/windows/browser_engine.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/page_scripts.h"
#include "desktop/windows/parity_page.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/restore_batch.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/task_count.h"
#include "desktop/windows/visibility.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/url/url.h"

namespace orvex_windows::windows {

namespace {

using orvex_host::host::Host;
using Clock = std::chrono::steady_clock;

std::atomic<std::size_t> BUILDS{0};

std::chrono::nanoseconds since(Clock::time_point start) { return Clock::now() - start; }

// Runs `step`, recording its time under `name`.
template <class F>
auto timed(std::string_view name, F&& step) {
  const Clock::time_point start = Clock::now();
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    step();
    orvex_telemetry::perf::record(name, since(start));
  } else {
    auto answer = step();
    orvex_telemetry::perf::record(name, since(start));
    return answer;
  }
}

void say(const std::string& line) {
  const std::string text = "[orvex-desktop] " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

orvex_native_views::Rect native_rect(const WindowRect& r) { return {r.x, r.y, r.width, r.height}; }

// The native layer and the main window; none (said on stderr when the main window is missing).
std::optional<std::pair<std::shared_ptr<orvex_native_views::NativeViews>,
                        std::shared_ptr<orvex_native_views::MainWindow>>>
native_of(Host& host, bool say_missing) {
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  std::shared_ptr<orvex_native_views::MainWindow> window = api::main_window(host);
  if (views == nullptr || window == nullptr) {
    if (say_missing) say("no main window; cannot create webviews");
    return std::nullopt;
  }
  return std::pair(std::move(views), std::move(window));
}

// Posts a job that records how long the main thread's queue took to reach it.
void probe_main_queue(Host& host) {
  WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return;
  const Clock::time_point posted = Clock::now();
  (void)registry->main_queue().post(
      [posted] { orvex_telemetry::perf::record("window.webview.mainQueue", since(posted)); });
}

// After the views exist: placement, stacking, where the keyboard goes, and the push. A window that
// does not show is hidden again and takes nothing; a quiet build while nothing is focused, and a
// build while another window is focused, only have the current keyboard target checked again.
void settle(Host& host, const WindowInfo& record) {
  timed("window.webview.settle.geometry", [&] { apply_geometry(host, record.id); });
  timed("window.webview.settle.restack", [&] { restack(host); });
  const bool shown = in_active_workspace(host, record.id);

  if (WindowRegistry* registry = api::win(host); registry != nullptr) {
    bool takes_focus = false;
    {
      auto state = registry->lock();
      const bool quiet_unfocused = deferred::QUIET && !state->focused;
      takes_focus = !quiet_unfocused && (!state->focused || *state->focused == record.id);
    }
    if (!shown) {
      apply_workspace_visibility(host);
      focus_fallback(host);
    } else if (takes_focus) {
      timed("window.webview.settle.focus", [&] { focus_webview_of(host, record.id); });
    } else {
      reconcile_focus(host);
    }
  }
  push_state(host);
}

// ---- page scripts ----

std::optional<std::string> media_routing(const page_scripts::ScriptContext& context) {
  std::string script = orvex_native_views::speakers::route_script(context.settings.audio.media_output);
  if (script.empty()) return std::nullopt;
  return script;
}

// The browser engine's page flag and link-click script.
std::optional<std::string> engine_scripts(const page_scripts::ScriptContext&) { return browser_engine::page_scripts(); }
// The agent page script (`agent.js`, `window.__wmAgent`).
std::optional<std::string> agent_script(const page_scripts::ScriptContext&) {
  return std::string(agent_page::page_script());
}
// The page half of the browser tools (`parity.js`, `window.__wmParity`); after the agent script,
// whose role, name and interactivity rules it reuses.
std::optional<std::string> parity_script(const page_scripts::ScriptContext&) {
  return std::string(parity_page::page_script());
}
// The window chrome script of PDF windows (`window_chrome_js` of the window id).
std::optional<std::string> window_chrome(const page_scripts::ScriptContext& context) {
  return orvex_windows::page_scripts::window_chrome_js(context.record.id);
}
// The package bridge of package windows (`app_ui_bridge_js` of the package id, the window id and
// the privacy state the window leaves give; "null" without a host).
std::optional<std::string> package_bridge(const page_scripts::ScriptContext& context) {
  const std::string privacy =
      context.host != nullptr ? seams::leaves_arc(*context.host)->privacy_initial_json(*context.host) : "null";
  return orvex_windows::page_scripts::app_ui_bridge_js(context.record.app_id.value_or(""), context.record.id,
                                                      privacy);
}

struct ScriptRow {
  WindowKind kind;
  std::span<const page_scripts::Provider> providers;
};

constexpr std::array<page_scripts::Provider, 4> kBrowserScripts = {media_routing, engine_scripts, agent_script,
                                                                   parity_script};
constexpr std::array<page_scripts::Provider, 3> kPdfScripts = {media_routing, window_chrome, agent_script};
constexpr std::array<page_scripts::Provider, 3> kAppScripts = {media_routing, package_bridge, agent_script};

constexpr std::array<ScriptRow, 3> kScriptTable = {{
    {WindowKind::Browser, kBrowserScripts},
    {WindowKind::Pdf, kPdfScripts},
    {WindowKind::App, kAppScripts},
}};

// ---- page scripts in isolated worlds ----

// The comment layer (`comment.js`, `window.__wmComment`, with the console key) of the annotations.
// It lives in a world of its own, never the page's: a remote page could otherwise replace
// `window.__wmComment` and have the program file whatever it lists. The PDF viewer's page is the
// program's own and carries its own layer.
std::optional<orvex_native_views::WorldScript> comment_layer(const page_scripts::ScriptContext&) {
  return orvex_native_views::WorldScript{std::string(orvex_windows::page_scripts::kCommentWorld),
                                         std::string(orvex_windows::page_scripts::comment_js())};
}
// Package pages get it only when the package declares annotations.
std::optional<orvex_native_views::WorldScript> comment_if_annotatable(const page_scripts::ScriptContext& context) {
  if (!context.record.comments.annotatable) return std::nullopt;
  return comment_layer(context);
}

struct WorldScriptRow {
  WindowKind kind;
  std::span<const page_scripts::WorldProvider> providers;
};

constexpr std::array<page_scripts::WorldProvider, 1> kBrowserWorldScripts = {comment_layer};
constexpr std::array<page_scripts::WorldProvider, 1> kAppWorldScripts = {comment_if_annotatable};

constexpr std::array<WorldScriptRow, 2> kWorldScriptTable = {{
    {WindowKind::Browser, kBrowserWorldScripts},
    {WindowKind::App, kAppWorldScripts},
}};

std::string perf_name_of(WindowKind kind) {
  return "window.webview." + orvex_text::ascii_lower(orvex_desktop_model::debug_name(kind));
}

}  // namespace

std::vector<std::string> page_scripts::for_record(WindowKind kind, const ScriptContext& context) {
  std::vector<std::string> scripts;
  for (const ScriptRow& row : kScriptTable) {
    if (row.kind != kind) continue;
    for (Provider provider : row.providers) {
      if (std::optional<std::string> script = provider(context)) scripts.push_back(std::move(*script));
    }
  }
  return scripts;
}

std::vector<orvex_native_views::WorldScript> page_scripts::world_scripts_for(WindowKind kind,
                                                                            const ScriptContext& context) {
  std::vector<orvex_native_views::WorldScript> scripts;
  for (const WorldScriptRow& row : kWorldScriptTable) {
    if (row.kind != kind) continue;
    for (WorldProvider provider : row.providers) {
      std::optional<orvex_native_views::WorldScript> script = provider(context);
      if (script) scripts.push_back(std::move(*script));
    }
  }
  return scripts;
}

bool start_build(std::function<void()> job) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) return false;
  TaskCount count(BUILDS);
  auto run = [](TaskCount held, std::function<void()> work) -> orvex_engine::Task<void> {
    const TaskCount mine = std::move(held);
    auto call = [&work] {
      work();
      return true;
    };
    (void)co_await orvex_engine::blocking(std::move(call));
  };
  orvex_engine::Task<void> task = run(std::move(count), std::move(job));
  // Detached: the build ends by itself.
  orvex_engine::JoinHandle<void> started = orvex_engine::spawn(*engine, std::move(task));
  return true;
}

std::size_t builds_running() { return BUILDS.load(); }

void create_window_webviews(Host& host, const WindowInfo& record) {
  {
    auto state = api::win_state(host);
    if (!state) return;
    if (!state->created.insert(record.id).second) return;  // built or being built
    if (state->restore_hold) {
      state->restore_hold->push_back(record.id);
      return;
    }
  }
  std::shared_ptr<Host> held = host.arc();
  if (!held) return;
  const bool started = start_build([held, record] { build_window(held, record, perf_name_of(record.kind)); });
  if (!started) {
    ORVEX_LOG_WARN(kBuildLogTarget, "no engine to build the web views of {} on; a later request builds them",
                   record.id);
    forget_created(host, record.id);
  }
}

namespace {

// What follows adding a frame view: its time, the failure said, or speaker choice switched on.
bool frame_added(std::string_view id, const ViewParts& parts, const orvex_native_views::Added& added) {
  orvex_telemetry::perf::record("window.webview.addChild.frame", added.took);
  if (!added.outcome) {
    say("frame webview failed for " + std::string(id) + ": " + added.outcome.error());
    return false;
  }
  if (parts.speakers) timed("window.webview.speakers", [&] { (void)parts.speakers->enable_for(parts.spec.label); });
  return true;
}

// What follows adding a content view: its time, the failure said and reported to the private
// store logic, or the window hooks told it opened.
bool content_added(Host& host, std::string_view id, const orvex_native_views::Added& added,
                   std::optional<std::string> key) {
  orvex_telemetry::perf::record("window.webview.addChild.content", added.took);
  if (!added.outcome) {
    say("content webview failed for " + std::string(id) + ": " + added.outcome.error());
    private_store::page_refused(host, id, std::move(key));
    return false;
  }
  host.window_hooks().opened(id);
  return true;
}

orvex_native_views::ViewSpec content_spec(const ViewParts& parts, std::optional<std::string> key) {
  orvex_native_views::ViewSpec spec = parts.spec;
  spec.store_key = std::move(key);
  return spec;
}

orvex_native_views::Added add_one(const ViewParts& parts, orvex_native_views::ViewSpec spec) {
  std::vector<orvex_native_views::Added> added = parts.views->add_children({std::move(spec)});
  if (added.empty()) return {std::unexpected(std::string("the view was not tried")), {}};
  return std::move(added.front());
}

}  // namespace

void build_window(std::shared_ptr<Host> host, const WindowInfo& record, std::string_view perf_name) {
  const Clock::time_point start = Clock::now();
  if (host->app() != nullptr) probe_main_queue(*host);
  if (has_content_view(record.kind)) {
    if (host->app() == nullptr) return;
    std::optional<ViewParts> frame = frame_parts(*host, record);
    if (!frame) {
      forget_created(*host, record.id);
      return;
    }
    std::optional<ViewParts> content = content_parts(*host, record);
    std::optional<std::string> key = private_store::store_of(*host, record.id);
    // Frame and content are made in one main-thread step, so that they appear together.
    std::vector<orvex_native_views::ViewSpec> specs{frame->spec};
    if (content) specs.push_back(content_spec(*content, key));
    const std::vector<orvex_native_views::Added> added = frame->views->add_children(std::move(specs));
    if (added.empty() || !frame_added(record.id, *frame, added.front())) {
      forget_created(*host, record.id);
      return;
    }
    if (content && added.size() > 1) (void)content_added(*host, record.id, added[1], std::move(key));
  } else if (!build_frame(*host, record)) {
    return;
  }
  settle(*host, record);
  orvex_telemetry::perf::record(perf_name, since(start));
}

void forget_created(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  if (!state) return;
  if (auto found = state->created.find(id); found != state->created.end()) state->created.erase(found);
}

std::optional<ViewParts> frame_parts(Host& host, const WindowInfo& record) {
  if (host.app() == nullptr) return std::nullopt;
  auto native = native_of(host, true);
  if (!native) return std::nullopt;
  ViewParts parts;
  parts.views = std::move(native->first);
  parts.window = std::move(native->second);
  parts.spec.label = frame_label(record.id);
  parts.spec.url = std::string(orvex_native_views::ui_url::kBase) + ui_url(host, "mode=window&window=" + record.id);
  parts.spec.frame = native_rect(record.rect);
  parts.spec.ipc = true;
  parts.spec.transparent = true;
  parts.speakers = api::speakers(host);
  return parts;
}

bool add_frame(std::string_view id, const ViewParts& parts) { return frame_added(id, parts, add_one(parts, parts.spec)); }

bool build_frame(Host& host, const WindowInfo& record) {
  if (host.app() == nullptr) return false;
  std::optional<ViewParts> parts = frame_parts(host, record);
  if (!parts || !add_frame(record.id, *parts)) {
    forget_created(host, record.id);
    return false;
  }
  return true;
}

namespace {

// "wmpdf://<id>/" for PDF windows, else the record's url or "about:blank"; an address that does
// not parse as a URL gives "about:blank".
std::string content_address(const WindowInfo& record) {
  std::string address = record.kind == WindowKind::Pdf ? "wmpdf://" + record.id + "/"
                                                       : record.url.value_or("about:blank");
  if (!orvex_url::parse(address)) address = "about:blank";
  return address;
}

// A browser page's navigations, its frames' included, pass the window hooks: one they refuse does
// not start; one they let through is told to them as the window's navigation. With the program
// going, nothing is let through.
std::function<bool(std::string_view)> navigation_hook(Host& host, std::string id) {
  return [weak = std::weak_ptr<Host>(host.arc()), id = std::move(id)](std::string_view url) {
    const std::shared_ptr<Host> held = weak.lock();
    if (!held) return false;
    orvex_host::hooks::WindowHooks& hooks = held->window_hooks();
    if (!hooks.allows_navigation(id, url, false)) return false;
    hooks.navigated(id, url);
    return true;
  };
}

// The window keeps the address of its page itself; a frame's navigation leaves it alone.
std::function<void(std::string_view)> address_hook(Host& host, std::string id) {
  return [weak = std::weak_ptr<Host>(host.arc()), id = std::move(id)](std::string_view url) {
    if (const std::shared_ptr<Host> held = weak.lock()) sync_browser_url(*held, id, url);
  };
}

}  // namespace

std::optional<ViewParts> content_parts(Host& host, const WindowInfo& record) {
  if (!has_content_view(record.kind)) return std::nullopt;
  auto native = native_of(host, false);
  if (!native) return std::nullopt;
  ViewParts parts;
  parts.views = std::move(native->first);
  parts.window = std::move(native->second);
  parts.spec.label = content_label(record.id);
  parts.spec.url = content_address(record);
  parts.spec.frame = native_rect(page_rect_of(host, record.id, record.rect, record.kind));
  // Browser content gets no IPC bridge; the PDF viewer and package pages are the program's own.
  parts.spec.ipc = record.kind != WindowKind::Browser;
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  const page_scripts::ScriptContext context{record, *settings, &host};
  parts.spec.scripts = page_scripts::for_record(record.kind, context);
  parts.spec.world_scripts = page_scripts::world_scripts_for(record.kind, context);
  if (record.kind == WindowKind::Browser) {
    parts.spec.navigation = navigation_hook(host, record.id);
    parts.spec.address_changed = address_hook(host, record.id);
    browser_engine::configure(parts.spec, host, record.id);
  }
  return parts;
}

bool add_content(Host& host, std::string_view id, const ViewParts& parts, std::optional<std::string> key) {
  return content_added(host, id, add_one(parts, content_spec(parts, key)), key);
}

bool build_content(Host& host, const WindowInfo& record) {
  std::optional<ViewParts> parts = content_parts(host, record);
  if (!parts) return false;
  return add_content(host, record.id, *parts, private_store::store_of(host, record.id));
}

}  // namespace orvex_windows::windows
