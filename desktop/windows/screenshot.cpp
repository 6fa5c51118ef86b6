#include "desktop/windows/screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "desktop/consent/paths.h"
#include "desktop/host/host.h"
#include "desktop/native-views/screen.h"
#include "desktop/settings/store.h"
#include "desktop/windows/api.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/readiness.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::screenshot {

namespace code = orvex_wm_types::error::code;
namespace capture = orvex_native_views::capture;
using orvex_host::host::Host;

namespace {

ApiError failed(std::string text) { return ApiError(code::screenshot_failed, std::move(text)); }
ApiError internal(std::string text) { return ApiError(code::internal, std::move(text)); }
ApiError invalid(std::string text) { return ApiError(code::invalid_args, std::move(text)); }

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

// The folders a caller other than the console may write into besides the capture folder: the
// active workspace's sources.
std::vector<std::filesystem::path> workspace_roots(Host& host) {
  std::vector<std::filesystem::path> roots;
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  if (settings && settings->active_workspace) {
    for (const auto& workspace : settings->workspaces) {
      if (workspace.id != *settings->active_workspace) continue;
      for (const auto& source : workspace.sources) {
        if (!source.path.empty()) roots.emplace_back(source.path);
      }
      break;
    }
  }
  return roots;
}

// The capture folder, made when missing; none when it cannot be.
std::vector<std::filesystem::path> capture_root() {
  auto folder = orvex_native_views::screen::CaptureFolder::in_profile();
  if (folder) return {folder->path()};
  ORVEX_LOG_WARN(kLogTarget, "the capture folder cannot be made: {}", folder.error().message());
  return {};
}

bool inside_any(const std::vector<std::filesystem::path>& roots, const std::filesystem::path& real_folder) {
  for (const std::filesystem::path& root : roots) {
    std::error_code ec;
    const std::filesystem::path real_root = std::filesystem::canonical(root, ec);
    if (ec) continue;
    const std::filesystem::path relative = real_folder.lexically_relative(real_root);
    if (relative.empty()) continue;
    // The folder's real path below the root's, every link on the way staying inside it.
    if (orvex_fs::resolve_inside(real_root, relative)) return true;
  }
  return false;
}

// A checked path, its folder open and its own name: written by replacing the entry itself.
struct Target {
  std::filesystem::path path;
  orvex_fs::Entry entry;
};

Result<Target> target_of(Host& host, const Caller& caller, std::string_view text) {
  const std::string shown = orvex_json::quoted(orvex_json::lossy_utf8(text));
  if (text.empty() || text.find('\0') != std::string_view::npos || text.front() != '/') {
    return std::unexpected(invalid("path must be absolute: " + shown));
  }
  const std::filesystem::path normal = std::filesystem::path(std::string(text)).lexically_normal();
  const std::string name = normal.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected(invalid("path names no file: " + shown));
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(normal.parent_path(), ec);
  if (ec) return std::unexpected(invalid("path's folder cannot be reached: " + shown + ": " + ec.message()));
  const std::filesystem::path resolved = folder / name;
  // The capture folder lies in Orvex's own folder and is every caller's to write pictures into;
  // a workspace that holds Orvex's own folder does not make the program's files the caller's.
  if (!caller.holds<Caller::Console>() && !inside_any(capture_root(), folder)) {
    if (!inside_any(workspace_roots(host), folder)) {
      return std::unexpected(ApiError(
          code::forbidden, "path is outside the active workspace's folders and the capture folder: " + shown));
    }
    if (std::optional<std::string> refused = orvex_policy::sets::own_place_refused(text, resolved)) {
      return std::unexpected(ApiError(code::forbidden, std::move(*refused)));
    }
  }
  auto entry = orvex_fs::open_entry(resolved);
  if (!entry) {
    return std::unexpected(
        invalid("path's folder cannot be reached: " + shown + ": " + std::generic_category().message(entry.error())));
  }
  struct stat st {};
  if (::fstatat(entry->folder.get(), entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected(invalid("path is a symbolic link: " + shown));
    if (!S_ISREG(st.st_mode)) return std::unexpected(invalid("path is not a regular file: " + shown));
  } else if (errno != ENOENT) {
    return std::unexpected(invalid("path cannot be read: " + shown + ": " + std::strerror(errno)));
  }
  return Target{resolved, std::move(*entry)};
}

Result<std::string> write_target(Target& target, std::string_view png) {
  if (auto written = orvex_fs::write_file_atomic_at(target.entry.folder.get(), target.entry.name, png, 0600);
      !written) {
    return std::unexpected(failed("capture: the picture could not be written to " +
                                  orvex_json::quoted(orvex_json::lossy_utf8(target.path.native())) + ": " +
                                  written.error().error.message()));
  }
  return target.path.string();
}

// A new file "<stem><n>.png" in the capture folder, n from the screenshot counter, made with
// O_EXCL: a name that is taken (a capture of an earlier run, or planted) goes to the next number.
Result<std::string> write_unnamed(Host& host, std::string_view stem, std::string_view png) {
  auto folder = orvex_native_views::screen::CaptureFolder::in_profile();
  if (!folder) return std::unexpected(failed("capture: the capture folder cannot be made: " + folder.error().message()));
  if (stem.find('/') != std::string_view::npos || stem.find('\0') != std::string_view::npos) {
    return std::unexpected(failed("capture: no file can be named after " + orvex_json::quoted(stem)));
  }
  int last = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::filesystem::path file =
        folder->path() / (std::string(stem) + std::to_string(api::next_shot_seq(host)) + ".png");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
      last = errno;
      continue;
    }
    if (fd < 0) {
      last = errno;
      break;
    }
    const bool written = orvex_fs::write_all(fd, png);
    const int saved = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      ::unlink(file.c_str());
      return std::unexpected(failed("capture: the picture could not be written: " +
                                    std::generic_category().message(written ? errno : saved)));
    }
    return file.string();
  }
  return std::unexpected(failed("capture: no new capture file could be made: " + std::generic_category().message(last)));
}

ApiError capture_error(const capture::CaptureError& error) {
  if (error.kind == capture::CaptureError::Kind::no_window) return internal("no main window");
  return failed("capture: " + error.text);
}

// The native capture, behind the application handle.
Result<std::shared_ptr<capture::WindowCapture>> native_capture(Host& host) {
  if (host.app() == nullptr) return std::unexpected(internal("app not ready"));
  std::shared_ptr<capture::WindowCapture> found = capture_of(host);
  if (!found) return std::unexpected(internal("no main window"));
  return found;
}

// The window's rectangle: its placement frame when the placement has one, else its stored one.
std::optional<WindowRect> window_rect(Host& host, std::string_view id) {
  if (auto placement = windows::window_placement(host, id)) {
    if (const orvex_json::Value* frame = placement->find("frame")) {
      const auto number = [&](std::string_view key) -> std::optional<double> {
        const orvex_json::Value* v = frame->find(key);
        return v != nullptr && v->is_number() ? v->to_f64() : std::nullopt;
      };
      const auto x = number("x");
      const auto y = number("y");
      const auto w = number("w");
      const auto h = number("h");
      if (x && y && w && h) return WindowRect{*x, *y, *w, *h};
    }
  }
  return windows::rect_of(host, id);
}

capture::PixelRect pixels_of(const CropRect& rect) {
  return capture::PixelRect{std::llround(rect.x), std::llround(rect.y), std::llround(rect.width),
                            std::llround(rect.height)};
}

Result<std::string> read_source(const std::filesystem::path& source) {
  auto bytes = orvex_fs::read_file(source);
  if (!bytes) return std::unexpected(failed("unreadable capture: " + bytes.error().message()));
  return std::move(*bytes);
}

}  // namespace

void CaptureShell::set(std::shared_ptr<capture::WindowCapture> capture) {
  const std::lock_guard lock(mu_);
  if (!capture_) capture_ = std::move(capture);
}

std::shared_ptr<capture::WindowCapture> CaptureShell::capture() const {
  const std::lock_guard lock(mu_);
  return capture_;
}

std::shared_ptr<capture::WindowCapture> capture_of(Host& host) {
  const CaptureShell* shell = orvex_host::host::state<CaptureShell>(host);
  return shell != nullptr ? shell->capture() : nullptr;
}

Result<PngSize> png_size_of(std::string_view bytes) {
  if (bytes.size() <= 23 || bytes.substr(12, 4) != "IHDR") return std::unexpected(failed(std::string(kNotPngText)));
  return PngSize{big_endian_u32(bytes, 16), big_endian_u32(bytes, 20)};
}

Result<PngSize> png_size(const std::filesystem::path& path) {
  auto bytes = read_source(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return png_size_of(*bytes);
}

double pixels_per_point(double capture_width, double inner_width_physical, double scale) {
  const double logical = inner_width_physical / scale;
  return logical > 0 ? capture_width / logical : 1.0;
}

CropRect crop_rect(const WindowRect& window, double ratio, std::uint32_t capture_width, std::uint32_t capture_height) {
  CropRect out;
  out.x = std::max(std::round(window.x * ratio), 0.0);
  out.y = std::max(std::round(window.y * ratio), 0.0);
  out.width = std::max(1.0, std::min(std::round(window.width * ratio), static_cast<double>(capture_width) - out.x));
  out.height = std::max(1.0, std::min(std::round(window.height * ratio), static_cast<double>(capture_height) - out.y));
  return out;
}

Result<std::filesystem::path> checked_path(Host& host, const Caller& caller, std::string_view path) {
  auto target = target_of(host, caller, path);
  if (!target) return std::unexpected(std::move(target.error()));
  return std::move(target->path);
}

Result<std::string> write_png(Host& host, const Caller& caller, std::optional<std::string> path, std::string_view stem,
                              std::string_view png) {
  if (!path) return write_unnamed(host, stem, png);
  auto target = target_of(host, caller, *path);
  if (!target) return std::unexpected(std::move(target.error()));
  return write_target(*target, png);
}

Result<std::string> capture_main_window(Host& host, const Caller& caller, std::optional<std::string> path) {
  auto native = native_capture(host);
  if (!native) return std::unexpected(std::move(native.error()));
  // The path is checked before anything is read, so a refused one costs no capture.
  std::optional<Target> target;
  if (path) {
    auto checked = target_of(host, caller, *path);
    if (!checked) return std::unexpected(std::move(checked.error()));
    target.emplace(std::move(*checked));
  }
  auto shot = (*native)->main_window(nullptr);
  if (!shot) return std::unexpected(capture_error(shot.error()));
  if (target) return write_target(*target, shot->png);
  return write_unnamed(host, "orvex-desktop-", shot->png);
}

Result<Captured> capture_window(Host& host, const Caller& caller, std::string_view window_id,
                                std::optional<std::string> path) {
  const std::optional<WindowRect> rect = window_rect(host, window_id);
  if (!rect) return std::unexpected(ApiError(code::not_found, "no window " + std::string(window_id)));
  auto native = native_capture(host);
  if (!native) return std::unexpected(std::move(native.error()));
  const std::shared_ptr<orvex_native_views::MainWindow> window = api::main_window(host);
  if (!window) return std::unexpected(internal("no main window"));
  const std::optional<double> scale = window->scale_factor();
  if (!scale) return std::unexpected(internal("no scale factor: the main window did not answer"));
  const std::optional<orvex_native_views::Size> inner = window->inner_size_physical();
  if (!inner) return std::unexpected(internal("no window size: the main window did not answer"));
  std::optional<Target> target;
  if (path) {
    auto checked = target_of(host, caller, *path);
    if (!checked) return std::unexpected(std::move(checked.error()));
    target.emplace(std::move(*checked));
  }
  // Cut on the main thread right after the read: only the window's part is encoded and written.
  capture::ChooseCrop choose = [window_rect = *rect, inner_width = inner->width,
                                scale = *scale](std::uint32_t width, std::uint32_t height) {
    const double ratio = pixels_per_point(width, inner_width, scale);
    return std::optional<capture::PixelRect>(pixels_of(crop_rect(window_rect, ratio, width, height)));
  };
  auto shot = (*native)->main_window(std::move(choose));
  if (!shot) return std::unexpected(capture_error(shot.error()));
  Result<std::string> written =
      target ? write_target(*target, shot->png) : write_unnamed(host, "orvex-desktop-" + std::string(window_id) + "-", shot->png);
  if (!written) return std::unexpected(std::move(written.error()));
  return Captured{std::move(*written), static_cast<double>(shot->width), static_cast<double>(shot->height)};
}

namespace {

// The picture at `source` made anew by `change` (a crop, a shrink) and written as `write_png`
// writes, a named destination checked for the caller before anything is read.
template <class Change>
Result<std::string> rewrite(Host& host, const Caller& caller, const std::filesystem::path& source,
                            std::optional<std::string> destination, std::string_view stem, Change change) {
  auto native = native_capture(host);
  if (!native) return std::unexpected(std::move(native.error()));
  std::optional<Target> target;
  if (destination) {
    auto checked = target_of(host, caller, *destination);
    if (!checked) return std::unexpected(std::move(checked.error()));
    target.emplace(std::move(*checked));
  }
  auto bytes = read_source(source);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto shot = change(**native, *bytes);
  if (!shot) return std::unexpected(failed("capture: " + shot.error()));
  return target ? write_target(*target, shot->png) : write_unnamed(host, stem, shot->png);
}

}  // namespace

Result<std::string> crop(Host& host, const Caller& caller, const std::filesystem::path& source,
                         std::optional<std::string> destination, std::string_view stem, const CropRect& rect) {
  return rewrite(host, caller, source, std::move(destination), stem,
                 [&](orvex_native_views::capture::WindowCapture& native, std::string_view png) {
                   return native.crop(png, pixels_of(rect));
                 });
}

Result<std::string> shrink(Host& host, const Caller& caller, const std::filesystem::path& source,
                           std::optional<std::string> destination, std::string_view stem, std::uint32_t width) {
  return rewrite(host, caller, source, std::move(destination), stem,
                 [&](orvex_native_views::capture::WindowCapture& native, std::string_view png) {
                   return native.shrink(png, std::max<std::uint32_t>(width, 1));
                 });
}

orvex_engine::Task<Result<orvex_json::Value>> system_screenshot(Host& host, Caller caller,
                                                                 orvex_wm_types::args::system::ScreenshotArgs args) {
  auto work = [&host, caller = std::move(caller), path = std::move(args.path)]() mutable {
    return capture_main_window(host, caller, std::move(path));
  };
  Result<std::string> shot = co_await orvex_engine::blocking(std::move(work));
  if (!shot) co_return std::unexpected(std::move(shot.error()));
  co_return orvex_json::Value(orvex_json::Object{{"path", orvex_json::lossy_utf8(*shot)}});
}

orvex_engine::Task<Result<orvex_json::Value>> window_capture(Host& host, Caller caller,
                                                              orvex_wm_types::args::window::CaptureArgs args) {
  std::shared_ptr<Host> held = host.arc();
  std::string id = args.window_id;
  Result<std::optional<orvex_json::Value>> page = co_await page_capture::page_ready(std::move(held), std::move(id));
  if (!page) co_return std::unexpected(std::move(page.error()));
  auto work = [&host, caller = std::move(caller), id = std::move(args.window_id), path = std::move(args.path)]() mutable {
    return capture_window(host, caller, id, std::move(path));
  };
  Result<Captured> shot = co_await orvex_engine::blocking(std::move(work));
  if (!shot) co_return std::unexpected(std::move(shot.error()));
  orvex_json::Object answer;
  answer.push_back("path", orvex_json::Value(orvex_json::lossy_utf8(shot->path)));
  answer.push_back("width", orvex_json::Value(shot->width));
  answer.push_back("height", orvex_json::Value(shot->height));
  answer.push_back("page", page->has_value() ? std::move(**page) : orvex_json::Value());
  co_return orvex_json::Value(std::move(answer));
}

}  // namespace orvex_windows::screenshot
