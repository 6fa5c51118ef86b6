// A PNG picture of one of the program's windows, and the ways it fails. The picture is taken in
// memory by `Capture` (the desktop reads the main window's content area through the toolkit):
// no file is written.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace shell_remote::shell_bridge {
class NativeWindow;
}

namespace shell_remote::screenshot_adapter {

struct ScreenshotCaptureError {
  enum class Kind : std::uint8_t { unsupported, window_handle, launch, failed, missing_file, read, empty };
  Kind kind = Kind::unsupported;
  std::string text;

  std::string code() const;
  std::string message() const;
};

class Capture {
 public:
  virtual ~Capture() = default;
  // The window's content area as PNG bytes.
  virtual std::expected<std::string, ScreenshotCaptureError> png_of(shell_bridge::NativeWindow& window) = 0;
};

namespace platform {

// The picture; no bytes is the empty error.
std::expected<std::string, ScreenshotCaptureError> capture_window_png(shell_bridge::NativeWindow& window,
                                                                      Capture& capture);

}  // namespace platform
}  // namespace shell_remote::screenshot_adapter
