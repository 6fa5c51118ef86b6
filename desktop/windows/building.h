// Building a window's web views: its frame view and, for browser, PDF and package windows, its
// content view, with their page scripts.
//
// A build runs on the engine's blocking pool (adding a web view posts to the main thread and blocks
// until it is made), never on the main thread and never with a lock held. The registry's `created`
// set makes a second request for a window that is built or being built a no-op; a frame that could
// not be made takes the id out again, so that the next request tries anew. After the views exist the
// window is placed, restacked, focused (unless the build is quiet) and the UI state pushed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/native-views/api.h"
#include "desktop/native-views/main_window.h"
#include "desktop/native-views/speakers.h"
#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}
namespace orvex_settings::settings {
struct Settings;
}

namespace orvex_windows::windows {

inline constexpr std::string_view kBuildLogTarget = "orvex_windows::windows::building";

// A frame or content view ready to be added: the native layer, the main window and what the view is.
struct ViewParts {
  std::shared_ptr<orvex_native_views::NativeViews> views;
  std::shared_ptr<orvex_native_views::MainWindow> window;
  orvex_native_views::ViewSpec spec;
  // Speaker choice, switched on in a frame view once it is made; null when there is none.
  std::shared_ptr<orvex_native_views::speakers::Speakers> speakers;
};

// Asks for the record's web views to be built; returns at once.
void create_window_webviews(orvex_host::host::Host& host, const WindowInfo& record);

// Builds both web views and settles the window, timed under `perf_name`. Blocks the calling thread
// until the views are made: call it on the blocking pool, never on the main thread.
void build_window(std::shared_ptr<orvex_host::host::Host> host, const WindowInfo& record, std::string_view perf_name);
// Takes the id out of `created`, so that a later request builds again.
void forget_created(orvex_host::host::Host& host, std::string_view id);

// The frame view alone (tabs and the restore batch): whether it was made. A failure forgets the id.
bool build_frame(orvex_host::host::Host& host, const WindowInfo& record);
// The frame's parts; none without native views, or without the main window (said on stderr).
std::optional<ViewParts> frame_parts(orvex_host::host::Host& host, const WindowInfo& record);
// Adds the frame view and switches speaker choice on in it; whether it was made (a failure is said
// on stderr).
bool add_frame(std::string_view id, const ViewParts& parts);

// The content view of a window whose frame exists: whether it was made.
bool build_content(orvex_host::host::Host& host, const WindowInfo& record);
// The content's parts (its address, page scripts and page rectangle); none without native views or
// the main window, and for kinds without content.
std::optional<ViewParts> content_parts(orvex_host::host::Host& host, const WindowInfo& record);
// Adds the content view, with its page scripts in place before its first page, in the private
// store `key` (the shared one when none), and tells the window hooks it opened. A failure is said on stderr and
// reported to the private store logic, which closes a private window whose page was not made.
bool add_content(orvex_host::host::Host& host, std::string_view id, const ViewParts& parts,
                 std::optional<std::string> key);

namespace page_scripts {

// What a script provider sees.
struct ScriptContext {
  const WindowInfo& record;
  const orvex_settings::settings::Settings& settings;
  // The host the window belongs to (for what the window leaves give); none in tests of the table.
  orvex_host::host::Host* host = nullptr;
};
// A page script for the record, or none.
using Provider = std::optional<std::string> (*)(const ScriptContext&);

// The scripts of a content view of `kind`, in the order they are installed.
std::vector<std::string> for_record(WindowKind kind, const ScriptContext& context);

// A page script for the record in an isolated world, or none.
using WorldProvider = std::optional<orvex_native_views::WorldScript> (*)(const ScriptContext&);
// The isolated-world scripts of a content view of `kind` (the comment layer of browser pages and
// annotatable package pages), in the order they are installed.
std::vector<orvex_native_views::WorldScript> world_scripts_for(WindowKind kind, const ScriptContext& context);

}  // namespace page_scripts

// Runs `job` on the blocking pool of the current (else the process's) engine; false when there is
// no engine.
bool start_build(std::function<void()> job);
// Builds started and not yet ended, for tests that wait for them.
std::size_t builds_running();

}  // namespace orvex_windows::windows
