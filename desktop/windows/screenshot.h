// Window screenshots: the program's own main window, or one managed window inside it, as a PNG
// file. The picture comes from the native layer (`orvex_native_views::capture::WindowCapture`,
// handed over by the windowed shell and kept by the host as `CaptureShell`); this module picks the
// window's part of it, checks where it may be written and writes it.
//
// Where a file goes: without a path, a new file in the private capture folder
// (~/.orvex-desktop/captures), made with O_EXCL so nothing already there is written over. A named
// path must be absolute, must not end in a symbolic link, and is replaced atomically (never
// deleted first); a caller other than the console may name only paths inside the capture folder
// or the active workspace's folders, and there none of Orvex's own places (refused as the scripts
// are refused them), though a workspace folder holds the profile.
//
// The capture functions block (the main thread reads the window); the commands run them on the
// engine's blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/native-views/capture.h"
#include "desktop/shared/chrome/rect.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::screenshot {

using orvex_desktop_chrome::WindowRect;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
template <class T>
using Result = std::expected<T, ApiError>;

inline constexpr std::string_view kLogTarget = "orvex_windows::screenshot";
inline constexpr std::string_view kNotPngText = "capture is not a PNG";

// The native capture as the windowed shell hands it over with the main window; the host keeps one
// of these as typed state. Any thread.
class CaptureShell {
 public:
  // The first hand-over counts; later ones change nothing.
  void set(std::shared_ptr<orvex_native_views::capture::WindowCapture> capture);
  std::shared_ptr<orvex_native_views::capture::WindowCapture> capture() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<orvex_native_views::capture::WindowCapture> capture_;  // guarded by mu_
};
// The native capture, or null (headless, or before the main window is made).
std::shared_ptr<orvex_native_views::capture::WindowCapture> capture_of(orvex_host::host::Host& host);

// ---- PNG size ----

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PngSize&, const PngSize&) = default;
};
// From the header: more than 23 bytes with "IHDR" at byte 12, then the big-endian width at 16 and
// height at 20. The 8-byte signature is not checked. Otherwise "screenshot_failed" "capture is not
// a PNG".
Result<PngSize> png_size_of(std::string_view bytes);
// `png_size_of` of the file's bytes; "screenshot_failed" "unreadable capture: <error>".
Result<PngSize> png_size(const std::filesystem::path& path);

// ---- the window's part of the main window's picture ----

// A rectangle in image pixels, whole numbers carried as doubles.
struct CropRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const CropRect&, const CropRect&) = default;
};
// Pixels of the capture per logical point: the capture's width over the main window's logical
// inner width (physical width over scale); 1 when that width is not above 0.
double pixels_per_point(double capture_width, double inner_width_physical, double scale);
// The window's rectangle (points, relative to the main window) in capture pixels, rounded half
// away from zero: x and y at least 0, width and height cut at the capture's edge and at least 1.
CropRect crop_rect(const WindowRect& window, double ratio, std::uint32_t capture_width, std::uint32_t capture_height);

// ---- where a file may be written ----

// Checks `path` for `caller` (see the top of this file): "invalid_args" for a path that is not
// absolute, names no file, ends in a symbolic link or a folder, or whose folder cannot be reached;
// "forbidden" for a non-console caller's path outside the allowed folders. Answers the path with
// its folder resolved (every link followed).
Result<std::filesystem::path> checked_path(orvex_host::host::Host& host, const Caller& caller, std::string_view path);

// A PNG the caller already holds, written where a capture goes: at `path` (checked for `caller`,
// replaced atomically), or without one at a new capture-folder file "<stem><n>.png" made with
// O_EXCL (n from the registry's screenshot counter). The path written; "screenshot_failed" when
// it cannot be written.
Result<std::string> write_png(orvex_host::host::Host& host, const Caller& caller, std::optional<std::string> path,
                              std::string_view stem, std::string_view png);

// ---- captures ----

struct Captured {
  std::string path;
  double width = 0;   // pixels of the cropped picture
  double height = 0;
};

// The main window as a PNG at `path` (checked for `caller`), or at a new capture-folder file
// "orvex-desktop-<n>.png" (n from the registry's screenshot counter). Blocking.
Result<std::string> capture_main_window(orvex_host::host::Host& host, const Caller& caller,
                                        std::optional<std::string> path);
// One window's part of the main window, found by its placement frame or else its stored
// rectangle, as a PNG at `path` or at "orvex-desktop-<id>-<n>.png" in the capture folder. Blocking.
Result<Captured> capture_window(orvex_host::host::Host& host, const Caller& caller, std::string_view window_id,
                                std::optional<std::string> path);
// The part `rect` of the PNG at `source`, written where a capture goes (`write_png`'s rule: at
// `destination`, checked for `caller`, or without one at a new capture-folder file
// "<stem><n>.png"). The path written.
Result<std::string> crop(orvex_host::host::Host& host, const Caller& caller, const std::filesystem::path& source,
                         std::optional<std::string> destination, std::string_view stem, const CropRect& rect);
// The PNG at `source` scaled to `width` pixels wide (0 is taken as 1), the height following the
// aspect ratio, written as `crop` writes. The path written.
Result<std::string> shrink(orvex_host::host::Host& host, const Caller& caller, const std::filesystem::path& source,
                           std::optional<std::string> destination, std::string_view stem, std::uint32_t width);

// ---- commands ----

// `system.screenshot`: {"path"}.
orvex_engine::Task<Result<orvex_json::Value>> system_screenshot(orvex_host::host::Host& host, Caller caller,
                                                                 orvex_wm_types::args::system::ScreenshotArgs args);
// `window.capture`: waits for the window's page first (a "page_not_ready" refusal captures
// nothing), then {"path", "width", "height", "page"}.
orvex_engine::Task<Result<orvex_json::Value>> window_capture(orvex_host::host::Host& host, Caller caller,
                                                              orvex_wm_types::args::window::CaptureArgs args);

}  // namespace orvex_windows::screenshot
