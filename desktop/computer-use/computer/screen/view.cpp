#include "desktop/computer-use/computer/screen/view.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "desktop/computer-use/computer/access.h"
#include "desktop/computer-use/computer/images.h"
#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/drag.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/screenshot.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"

namespace orvex_computer_use::computer::screen {

namespace {

namespace code = orvex_wm_types::error::code;
namespace shots = orvex_windows::screenshot;
namespace win = orvex_windows::windows;

using orvex_json::Value;

inline constexpr std::string_view kPhaseNote =
    "phase 1 captures the workbench; other displays and native apps are phase 2";
inline constexpr std::string_view kZoomNote = "for reading only: keep clicking with coordinates from the screenshot";

ApiError no_workbench_window() { return ApiError(code::internal, "no workbench window"); }

// A frame length or coordinate as the answers carry it: rounded (halves away from zero), written
// as a float.
Value rounded(double v) { return Value(std::round(v)); }

Value frame_json(double width, double height) {
  return Value(orvex_json::Object{{"width", rounded(width)}, {"height", rounded(height)}});
}

// The capture folder sweeps what is left; a file that cannot be removed stays for it.
void discard(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// What a full-screen screenshot took: the finished picture and the capture's own pixel size.
struct Shot {
  images::Image image;
  double width = 0;
  double height = 0;
};

// Blocking: the capture of the main window, its size and the finished picture.
Result<Shot> take(Host& host, const Caller& caller, double scale) {
  Result<std::string> captured = shots::capture_main_window(host, caller, std::nullopt);
  if (!captured) return std::unexpected(std::move(captured.error()));
  std::filesystem::path path(std::move(*captured));
  const Result<shots::PngSize> size = shots::png_size(path);
  if (!size) return std::unexpected(size.error());
  Result<images::Image> image = images::finish(host, caller, std::move(path), scale);
  if (!image) return std::unexpected(std::move(image.error()));
  return Shot{std::move(*image), static_cast<double>(size->width), static_cast<double>(size->height)};
}

// Blocking: the region of a fresh capture of the main window, finished at the scale; the whole
// capture is deleted whatever the crop's outcome.
Result<images::Image> take_region(Host& host, const Caller& caller, const images::Region& region, double frame_width,
                                  double scale) {
  Result<std::string> captured = shots::capture_main_window(host, caller, std::nullopt);
  if (!captured) return std::unexpected(std::move(captured.error()));
  const std::filesystem::path whole(std::move(*captured));
  Result<std::filesystem::path> cropped = images::crop_region(host, caller, whole, region, frame_width);
  discard(whole);
  if (!cropped) return std::unexpected(std::move(cropped.error()));
  return images::finish(host, caller, std::move(*cropped), scale);
}

// The main window's content size in points, measured without a picture. A scale factor that is
// not above zero measures nothing.
std::optional<std::pair<double, double>> measured_frame(Host& host) {
  const std::shared_ptr<orvex_native_views::MainWindow> window = orvex_windows::api::main_window(host);
  if (window == nullptr) return std::nullopt;
  const std::optional<double> scale = window->scale_factor();
  const std::optional<orvex_native_views::Size> inner = window->inner_size_physical();
  if (!scale || !(*scale > 0) || !inner) return std::nullopt;
  return std::pair{static_cast<double>(inner->width) / *scale, static_cast<double>(inner->height) / *scale};
}

}  // namespace

Result<std::pair<double, double>> frame_of(std::string_view key) {
  if (std::optional<std::pair<double, double>> frame = session::full_frame_of(key)) return *frame;
  return std::unexpected(ApiError("no_screenshot",
                                  "coordinates refer to the last full-screen screenshot, and there is none yet: call "
                                  "wm.computer.screenshot() first"));
}

Result<ScreenPoint> to_screen(Host& host, const Value* coordinate, double width, double height) {
  const orvex_json::Array* pair = coordinate != nullptr ? coordinate->if_array() : nullptr;
  std::optional<double> x;
  std::optional<double> y;
  if (pair != nullptr && pair->size() == 2 && (*pair)[0].is_number() && (*pair)[1].is_number()) {
    x = (*pair)[0].to_f64();
    y = (*pair)[1].to_f64();
  }
  if (!x || !y) {
    return std::unexpected(ApiError(code::invalid_args, "coordinate is [x, y] in the last screenshot's frame"));
  }
  if (!(*x >= 0 && *x < width && *y >= 0 && *y < height)) {
    using input::page_scripts::plain;
    return std::unexpected(ApiError(code::point_out_of_bounds,
                                    "(" + plain(*x) + ", " + plain(*y) + ") is outside the " +
                                        std::to_string(std::llround(width)) + "\u00d7" +
                                        std::to_string(std::llround(height)) + " frame of the last screenshot"));
  }
  const std::optional<win::ScreenOrigin> origin = win::main_window_origin(host);
  if (!origin) return std::unexpected(no_workbench_window());
  return ScreenPoint{*x + origin->x, *y + origin->y};
}

orvex_engine::Task<Result<Value>> screenshot(Host& host, Caller caller, std::string key, Value args) {
  if (std::expected<void, ApiError> gate = access::ensure_full(key); !gate) co_return std::unexpected(gate.error());
  const Result<double> scale = images::scale_arg(args);
  if (!scale) co_return std::unexpected(scale.error());

  Result<Shot> shot =
      co_await orvex_engine::blocking([&host, &caller, scale = *scale] { return take(host, caller, scale); });

  Value image;
  std::optional<std::string> note;
  std::pair<double, double> frame;
  if (shot) {
    const std::optional<win::ScreenOrigin> origin = win::main_window_origin(host);
    const double f = origin && origin->scale > 0 ? origin->scale : 1;
    frame = {shot->width / f, shot->height / f};
    image = shot->image.to_json(*scale);
  } else {
    const std::optional<std::pair<double, double>> measured = measured_frame(host);
    if (!measured) co_return std::unexpected(no_workbench_window());
    frame = *measured;
    note = "no image (" + shot.error().code + ": " + shot.error().message + "); the frame is set all the same";
  }
  session::set_full_frame(key, frame);

  orvex_json::Object answer;
  answer.push_back("image", std::move(image));
  answer.push_back("frame", frame_json(frame.first, frame.second));
  answer.push_back("display", Value(kDisplay));
  answer.push_back("displays", Value(orvex_json::Array{Value(kDisplay)}));
  answer.push_back("note", Value(kPhaseNote));
  if (note) answer.push_back("imageNote", Value(std::move(*note)));
  co_return results::success(Value(std::move(answer)));
}

orvex_engine::Task<Result<Value>> zoom(Host& host, Caller caller, std::string key, Value args) {
  if (std::expected<void, ApiError> gate = access::ensure_full(key); !gate) co_return std::unexpected(gate.error());
  const Result<std::pair<double, double>> frame = frame_of(key);
  if (!frame) co_return std::unexpected(frame.error());
  const Result<images::Region> region = images::region_arg(args, frame->first, frame->second);
  if (!region) co_return std::unexpected(region.error());
  const Result<double> scale = images::scale_arg(args);
  if (!scale) co_return std::unexpected(scale.error());

  Result<images::Image> picture =
      co_await orvex_engine::blocking([&host, &caller, &region, width = frame->first, scale = *scale] {
        return take_region(host, caller, *region, width, scale);
      });
  if (!picture) co_return std::unexpected(std::move(picture.error()));

  orvex_json::Object answer;
  answer.push_back("region", region->to_json());
  answer.push_back("image", picture->to_json(*scale));
  answer.push_back("note", Value(kZoomNote));
  co_return results::success(Value(std::move(answer)));
}

Result<Value> switch_display(const Value& args) {
  const std::string* name = args.string_at("display");
  if (name == nullptr) {
    return std::unexpected(ApiError(code::invalid_args, "display is a name from the screenshot note, or \"auto\""));
  }
  if (*name != kDisplay && *name != "auto") {
    return std::unexpected(ApiError("no_such_display", orvex_json::quoted(*name) +
                                                           " is not a display this can capture: phase 1 has the "
                                                           "workbench only (\"workbench\" or \"auto\"); other "
                                                           "monitors are phase 2"));
  }
  return results::success(Value(orvex_json::Object{{"display", Value(kDisplay)}}));
}

Result<Value> cursor_position(Host& host, std::string_view key) {
  const session::LandingState state = session::landing(key);
  orvex_json::Object answer;
  if (state.full_control) {
    const std::optional<ScreenPoint> cursor = input::hard::cursor(input::platform::real_input(host));
    if (!cursor) return std::unexpected(ApiError(code::internal, "the cursor could not be read"));
    const std::optional<win::ScreenOrigin> origin = win::main_window_origin(host);
    if (!origin) return std::unexpected(no_workbench_window());
    const double x = cursor->x - origin->x;
    const double y = cursor->y - origin->y;
    answer.push_back("mode", Value("full_control"));
    answer.push_back("x", rounded(x));
    answer.push_back("y", rounded(y));
    if (const std::optional<std::string> under = win::window_at_point(host, x, y)) {
      orvex_json::Object in_window;
      in_window.push_back("windowId", Value(*under));
      if (const std::optional<win::ContentPlacement> p = win::content_placement(host, *under)) {
        in_window.push_back("x", rounded(x - p->frame.x));
        in_window.push_back("y", rounded(y - p->frame.y));
      }
      answer.push_back("appWindow", Value(std::move(in_window)));
    }
  } else if (!state.last) {
    answer.push_back("mode", Value("background"));
    answer.push_back("x", Value());
    answer.push_back("y", Value());
    answer.push_back("note", Value("no background action yet"));
  } else {
    answer.push_back("mode", Value("background"));
    answer.push_back("windowId", Value(state.last->window_id));
    answer.push_back("x", rounded(state.last->x));
    answer.push_back("y", rounded(state.last->y));
  }
  return results::success(Value(std::move(answer)));
}

}  // namespace orvex_computer_use::computer::screen
