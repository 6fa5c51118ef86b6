#include "desktop/canvas/expose.h"

#include <algorithm>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/snapshot.h"
#include "desktop/windows/api.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/visibility.h"
#include "desktop/windows/windows.h"
#include "desktop/workspaces/clock.h"
#include "libs/platform/text/base64.h"

namespace orvex_canvas::windows::expose {

namespace w = orvex_windows::windows;
namespace snapshot = orvex_native_views::snapshot;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

std::mutex SHOTS_MU;

Value ids_value(const std::vector<std::string>& ids) {
  Array out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.emplace_back(id);
  return Value(std::move(out));
}

Value open_answer(const std::vector<std::string>& ids) {
  return Value(Object{{"open", true}, {"windows", ids_value(ids)}});
}

// The logical width of the view: its pixel width over its window's scale factor (at least 1), or
// the reference width when the view is missing or cannot say.
orvex_engine::Task<double> logical_width(orvex_native_views::NativeViews& views, std::string label) {
  std::optional<orvex_native_views::PixelWidth> read = co_await views.pixel_width(std::move(label));
  if (!read) co_return kReferenceWidth;
  co_return read->pixels / std::max(read->scale, 1.0);
}

// The first picture of one of the window's labels that arrives in time, tried in order.
orvex_engine::Task<std::optional<Shot>> picture(orvex_native_views::NativeViews& views,
                                                snapshot::SnapshotSource& source, const orvex_clock::Clock& clock,
                                                std::string id, std::vector<std::string> labels) {
  for (std::string& label : labels) {
    const double width = co_await logical_width(views, label);
    snapshot::SnapshotOptions options;
    options.scale = scale_for(width);
    options.format = snapshot::SnapshotFormat::Jpeg;
    options.quality = kQuality;
    options.after_screen_updates = true;
    std::expected<snapshot::WebviewSnapshot, std::string> taken =
        co_await snapshot::snapshot_webview(source, clock, std::move(label), options, kPictureLimit);
    if (taken) co_return Shot{std::move(id), data_url(taken->mime, taken->bytes)};
  }
  co_return std::nullopt;
}

// One picture for each shown window that gives one, in the windows' order; none before the shell
// handed over its application handle.
orvex_engine::Task<std::vector<Shot>> take_pictures(std::shared_ptr<Host> host, std::vector<std::string> ids) {
  std::vector<Shot> out;
  if (host->app() == nullptr) co_return out;
  std::shared_ptr<orvex_native_views::NativeViews> views = orvex_windows::api::views(*host);
  if (views == nullptr) co_return out;
  std::shared_ptr<snapshot::SnapshotSource> source = views->snapshot_source();
  if (source == nullptr) co_return out;
  std::shared_ptr<const orvex_clock::Clock> clock = orvex_workspaces::workspaces::clock_handle(*host);
  for (std::string& id : ids) {
    std::vector<std::string> labels = shot_labels(*host, id);
    std::optional<Shot> shot = co_await picture(*views, *source, *clock, std::move(id), std::move(labels));
    if (shot) out.push_back(std::move(*shot));
  }
  co_return out;
}

}  // namespace

std::vector<Shot> SHOTS;

std::unique_lock<std::mutex> shots_lock() { return std::unique_lock(SHOTS_MU); }

Result<bool> wanted(Host& host, const Value& args) {
  std::expected<std::optional<bool>, ApiError> on = on_argument(args);
  if (!on) return std::unexpected(std::move(on.error()));
  return target_of(want_of(*on), is_open(host));
}

orvex_engine::Task<Result<Value>> command(std::shared_ptr<Host> host, Value args) {
  Result<bool> open = wanted(*host, args);
  if (!open) co_return std::unexpected(std::move(open.error()));
  if (!*open) co_return close(*host);
  std::vector<std::string> ids = shown(*host);
  if (is_open(*host)) co_return open_answer(ids);
  std::vector<Shot> taken = co_await take_pictures(host, ids);
  {
    std::unique_lock lock = shots_lock();
    SHOTS = std::move(taken);
  }
  // The pictures are in place before the UI hears that the overview is up.
  w::set_expose(*host, true);
  co_return open_answer(ids);
}

Result<Value> select(Host& host, const Value& args) {
  const Value* id = args.find("windowId");
  if (id == nullptr || !id->is_string()) return std::unexpected(ApiError("invalid_args", "windowId is required"));
  const std::string picked(id->as_string());
  if (!is_open(host)) {
    return std::unexpected(ApiError("not_open", "Exposé is not up, so there is nothing to pick from"));
  }
  const std::vector<std::string> ids = shown(host);
  if (std::find(ids.begin(), ids.end(), picked) == ids.end()) {
    return std::unexpected(ApiError("not_found", picked + " is not one of the windows Exposé shows"));
  }
  if (auto focused = w::focus_window(host, picked); !focused) return std::unexpected(std::move(focused.error()));
  close(host);
  return Value(Object{{"open", false}, {"focused", picked}});
}

Value shots(Host& host) {
  if (!is_open(host)) return Value(Object{{"open", false}, {"shots", Array{}}});
  Array out;
  {
    std::unique_lock lock = shots_lock();
    out.reserve(SHOTS.size());
    for (const Shot& shot : SHOTS) out.emplace_back(Object{{"windowId", shot.windowId}, {"url", shot.url}});
  }
  return Value(Object{{"open", true}, {"shots", Value(std::move(out))}});
}

Value close(Host& host) {
  {
    std::unique_lock lock = shots_lock();
    SHOTS.clear();
  }
  w::set_expose(host, false);
  return Value(Object{{"open", false}});
}

std::vector<std::string> shown(Host& host) {
  std::vector<std::string> ids;
  for_each_shown(host, [&](const w::WindowInfo& record, const w::WindowState&) { ids.push_back(record.id); });
  return ids;
}

bool is_open(Host& host) {
  auto state = orvex_windows::api::win_state(host);
  return state && state->expose;
}

std::vector<std::string> shot_labels(Host& host, std::string_view id) {
  std::vector<std::string> labels;
  if (!w::gadget::is_gadget(host, id)) {
    std::vector<std::string> content = w::tabs::live::content_labels(host, id);
    if (!content.empty()) labels.push_back(std::move(content.back()));
  }
  labels.push_back(w::frame_label(id));
  return labels;
}

double scale_for(double logical_width) {
  return std::clamp(kReferenceWidth / std::max(logical_width, 1.0), kMinScale, kMaxScale);
}

std::string data_url(std::string_view mime, std::string_view bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += orvex_text::base64_encode(bytes);
  return out;
}

}  // namespace orvex_canvas::windows::expose
