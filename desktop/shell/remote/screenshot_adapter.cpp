#include "desktop/shell/remote/screenshot_adapter.h"

#include "desktop/shell/remote/shell_bridge.h"

namespace shell_remote::screenshot_adapter {

std::string ScreenshotCaptureError::code() const {
  switch (kind) {
    case Kind::unsupported: return "unsupported_platform";
    case Kind::window_handle: return "window_handle_unavailable";
    case Kind::launch: return "screenshot_launch_failed";
    case Kind::failed: return "screenshot_failed";
    case Kind::missing_file: return "screenshot_missing_file";
    case Kind::read: return "screenshot_read_failed";
    case Kind::empty: return "screenshot_empty";
  }
  return "unsupported_platform";
}

std::string ScreenshotCaptureError::message() const {
  switch (kind) {
    case Kind::unsupported:
      return text.empty() ? "shell remote screenshot capture is not implemented on this platform yet" : text;
    case Kind::window_handle: return "failed to access the native window handle for screenshot capture: " + text;
    case Kind::launch: return "failed to launch the capture: " + text;
    case Kind::failed: return "the capture failed: " + text;
    case Kind::missing_file: return "the capture produced no picture";
    case Kind::read: return "failed to read captured screenshot: " + text;
    case Kind::empty: return "captured screenshot was empty";
  }
  return text;
}

namespace platform {

std::expected<std::string, ScreenshotCaptureError> capture_window_png(shell_bridge::NativeWindow& window,
                                                                      Capture& capture) {
  auto png = capture.png_of(window);
  if (!png) return png;
  if (png->empty()) return std::unexpected(ScreenshotCaptureError{ScreenshotCaptureError::Kind::empty, {}});
  return png;
}

}  // namespace platform
}  // namespace shell_remote::screenshot_adapter
