#include "desktop/browser/browser_parity/screenshots.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "desktop/browser/api.h"
#include "desktop/browser/browser_parity/gif.h"
#include "desktop/browser/browser_parity/page.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/browser/browser_parity/uploads.h"
#include "desktop/browser/windows/tabs.h"
#include "desktop/tabs/capture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/utf8.h"

namespace orvex_browser::browser_parity::computer {

namespace {

namespace code = orvex_wm_types::error::code;
namespace snapshot = orvex_native_views::snapshot;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kHint = "coordinates are viewport pixels; pass `path` to wm.chat.lookAt to see the image";

using page::number_at;

}  // namespace

std::expected<Capture, ApiError> capture_of(std::optional<double> scale, const std::optional<args::Box>& region,
                                            std::optional<double> dpr) {
  const double s = scale.value_or(1);
  if (!std::isfinite(s) || s < kMinScale || s > kMaxScale) {
    return std::unexpected(ApiError(code::invalid_args, "scale is 0.1 to 1"));
  }
  if (region) {
    const args::Box& r = *region;
    if (!(r.x0 >= 0 && r.y0 >= 0 && r.x1 > r.x0 && r.y1 > r.y0)) {
      return std::unexpected(ApiError(
          code::invalid_args, "region is [x0, y0, x1, y1] with x1 > x0 and y1 > y0, in viewport pixels"));
    }
    return Capture{.crop = Crop{r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0}, .scale = s};
  }
  const double ratio = dpr && std::isfinite(*dpr) && *dpr > 0 ? *dpr : 1;
  return Capture{.crop = std::nullopt, .scale = std::max(s / ratio, kMinCaptureScale)};
}

orvex_engine::Task<std::expected<Picture, ApiError>> shoot(Host& host, std::string tab_id, Capture capture) {
  std::expected<void, ApiError> live = co_await page::ensure_live(host, tab_id);
  if (!live) co_return std::unexpected(std::move(live).error());
  snapshot::SnapshotOptions options;
  options.scale = capture.scale;
  options.rect = capture.crop;
  options.format = snapshot::SnapshotFormat::Png;
  options.after_screen_updates = true;
  std::expected<snapshot::WebviewSnapshot, ApiError> taken =
      co_await orvex_tabs::windows::tabs::capture::picture(host, std::move(tab_id), options);
  if (!taken) co_return std::unexpected(std::move(taken).error());
  co_return Picture{std::move(taken->bytes), taken->width, taken->height};
}

orvex_engine::Task<std::expected<Value, ApiError>> screenshot(Host& host, Caller caller, std::string tab_id,
                                                              std::optional<double> scale,
                                                              std::optional<args::Box> region) {
  // The scale is refused before the page is asked anything.
  if (std::expected<Capture, ApiError> checked = capture_of(scale, std::nullopt, 1); !checked) {
    co_return std::unexpected(std::move(checked).error());
  }
  std::expected<Value, ApiError> viewport = co_await page::call(host, tab_id, "viewport", {});
  if (!viewport) co_return std::unexpected(std::move(viewport).error());
  std::expected<Capture, ApiError> capture = capture_of(scale, region, number_at(*viewport, "dpr"));
  if (!capture) co_return std::unexpected(std::move(capture).error());
  std::expected<Picture, ApiError> shot = co_await shoot(host, tab_id, *capture);
  if (!shot) co_return std::unexpected(std::move(shot).error());

  State* state = parity(host);
  if (state == nullptr) co_return std::unexpected(api::NoParityState{}.to_api_error());
  const std::string image_id = state->images.insert(caller.grant_requester(), shot->png);
  const std::string name = tab_id + "-" + image_id + ".png";
  auto write = [name, png = shot->png] { return files_adapter::write_scratch(name, png, files_adapter::Taken::Keep); };
  orvex_wm_types::error::Result<std::filesystem::path> path = co_await orvex_engine::blocking(std::move(write));
  if (!path) co_return std::unexpected(std::move(path).error());
  const std::string_view action = region ? "zoom" : "screenshot";
  gif::frame_from(host, tab_id, std::move(shot->png), std::string(action));

  Value view;
  if (number_at(*viewport, "width") && number_at(*viewport, "height")) {
    view = Value(Object{{"width", *viewport->find("width")}, {"height", *viewport->find("height")}});
  }
  Object out;
  out.push_back("tabId", Value(tab_id));
  out.push_back("action", Value(action));
  out.push_back("imageId", Value(image_id));
  out.push_back("path", Value(orvex_json::lossy_utf8(path->string())));
  out.push_back("width", Value(shot->width));
  out.push_back("height", Value(shot->height));
  out.push_back("mime", Value("image/png"));
  out.push_back("viewport", std::move(view));
  out.push_back("onScreen", Value(windows::tabs::offscreen::is_on_screen(host, tab_id)));
  out.push_back("hint", Value(kHint));
  co_return Value(std::move(out));
}

}  // namespace orvex_browser::browser_parity::computer
