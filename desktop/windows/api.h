// How every part of the program reaches the window registry and the native layer under it: as
// typed state of the host. The core keeps the registry, and (once the windowed shell has made the
// main window) the native views and the main window; the headless program has neither of the two.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/native-views/main_window.h"
#include "desktop/native-views/speakers.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/error.h"

namespace orvex_settings::settings {
struct Settings;
}

namespace orvex_windows::api {

inline constexpr std::string_view kLogTarget = "orvex_windows::api";
inline constexpr std::string_view kNoRegistryText = "the host keeps no WindowRegistry (main inserts it at setup)";

// The missing-registry condition.
struct NoWindowRegistry {
  std::string text() const { return std::string(kNoRegistryText); }
  // "internal" with the text.
  orvex_wm_types::error::ApiError to_error() const;
};

// The registry, or null (logged at error level).
windows::WindowRegistry* win(orvex_host::host::Host& host);
// The registry's state, locked; empty (logged) without a registry.
windows::StateLock win_state(orvex_host::host::Host& host);
// The registry's "internal" error for command paths.
orvex_wm_types::error::ApiError no_registry();

// The folder of the active workspace's primary source; else HOME; else ".".
std::string workspace_root(orvex_host::host::Host& host);
std::string workspace_root_of(const orvex_settings::settings::Settings& settings);

// The screenshot counter: 0, 1, 2, … ; without a registry the process-wide counter below.
std::uint64_t next_shot_seq(orvex_host::host::Host& host);
extern std::atomic<std::uint64_t> UNREGISTERED_SHOT_SEQ;

// The main thread's queue: the registry's, else the process's.
orvex_engine::MainQueue& main_thread(orvex_host::host::Host& host);

// The native views and the main window, as the windowed shell hands them over once the main window
// is made; the host keeps one of these as typed state. Any thread.
class NativeShell {
 public:
  // The first hand-over counts; later ones change nothing.
  void set(std::shared_ptr<orvex_native_views::NativeViews> views,
           std::shared_ptr<orvex_native_views::MainWindow> window);
  std::shared_ptr<orvex_native_views::NativeViews> views() const;
  std::shared_ptr<orvex_native_views::MainWindow> main_window() const;
  // Speaker choice in web views; handed over with the views, the first counts.
  void set_speakers(std::shared_ptr<orvex_native_views::speakers::Speakers> speakers);
  std::shared_ptr<orvex_native_views::speakers::Speakers> speakers() const;
  // Where the program's own input filter learns whether asks wait; the first counts.
  void set_input_provenance(std::shared_ptr<orvex_native_views::InputProvenance> provenance);
  std::shared_ptr<orvex_native_views::InputProvenance> input_provenance() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<orvex_native_views::NativeViews> views_;   // guarded by mu_
  std::shared_ptr<orvex_native_views::MainWindow> window_;  // guarded by mu_
  std::shared_ptr<orvex_native_views::speakers::Speakers> speakers_;  // guarded by mu_
  std::shared_ptr<orvex_native_views::InputProvenance> provenance_;  // guarded by mu_
};

// The native views and the main window, or null (headless, or before the window is made).
std::shared_ptr<orvex_native_views::NativeViews> views(orvex_host::host::Host& host);
std::shared_ptr<orvex_native_views::MainWindow> main_window(orvex_host::host::Host& host);
// Speaker choice in the native views, or null (headless, or not handed over).
std::shared_ptr<orvex_native_views::speakers::Speakers> speakers(orvex_host::host::Host& host);
// The input filter's provenance, or null (headless, or not handed over).
std::shared_ptr<orvex_native_views::InputProvenance> input_provenance(orvex_host::host::Host& host);

}  // namespace orvex_windows::api
