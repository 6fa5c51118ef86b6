// "seat.snapshot": a picture of the leased page with its size in CSS pixels and the ratio of image
// pixels to CSS pixels, which the seat remembers for the page so that later image points turn back
// into page points.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "desktop/computer-use/seat/act.h"
#include "desktop/computer-use/seat/api.h"
#include "desktop/computer-use/seat/record.h"
#include "desktop/computer-use/seat/snap.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/computer-use/seat/world.h"
#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/text/base64.h"

namespace orvex_computer_use::seat {

namespace {

using lease::Lease;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
namespace err = orvex_wm_types::error::code;
namespace snapshot = orvex_native_views::snapshot;

constexpr std::string_view kMetricsJs =
    "({ w: innerWidth, h: innerHeight, dpr: devicePixelRatio || 1, url: String(location.href), title: "
    "String(document.title || '') })";
constexpr std::string_view kSnapshotFailed = "snapshot_failed";
constexpr std::string_view kNotBuilt = "window_not_built";

ApiError failed(std::string message) { return ApiError(kSnapshotFailed, std::move(message)); }

}  // namespace

namespace snap {

using orvex_host::host::Host;

orvex_engine::Task<Result<Metrics>> metrics(Host& host, std::string window, bool content) {
  const std::shared_ptr<const orvex_clock::Clock> clock = lease::shared_book().clock();
  const std::uint64_t started = lease::now_ms();
  for (;;) {
    Result<Value> answer = content ? co_await orvex_windows::quiet_eval::browser(host, window, std::string(kMetricsJs))
                                   : co_await orvex_windows::quiet_eval::frame(host, window, std::string(kMetricsJs));
    if (answer) {
      std::optional<Metrics> read = Metrics::parse(*answer);
      if (!read) co_return std::unexpected(failed("window " + window + " did not report its size"));
      co_return std::move(*read);
    }
    if (answer.error().code != err::not_ready) {
      co_return std::unexpected(failed("window " + window + " could not be read: " + answer.error().message));
    }
    if (lease::now_ms() - started >= world::kBuildLimitMs) {
      co_return std::unexpected(ApiError(kNotBuilt, "window " + window + " did not come up within 10 s"));
    }
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + world::kBuildPoll);
  }
}

orvex_engine::Task<Result<Value>> take(Host& host, Lease lease, std::optional<std::string> tab,
                                       std::optional<double> requested, Format format) {
  Result<std::string> target = world::tab_of(host, lease, tab);
  if (!target) co_return std::unexpected(std::move(target.error()));
  auto found = orvex_windows::windows::find_window(host, *target);
  if (!found) co_return std::unexpected(ApiError(err::lease_ended, "window_closed: window " + *target + " is gone"));
  const bool content = world::takes_content(found->kind);
  Result<Metrics> read = co_await metrics(host, *target, content);
  if (!read) co_return std::unexpected(std::move(read.error()));
  const std::uint64_t epoch = watch::page_epoch(lease.window_id, read->url);
  if (host.app() == nullptr) co_return std::unexpected(failed("no app to take a snapshot with"));
  std::shared_ptr<orvex_native_views::NativeViews> views = orvex_windows::api::views(host);
  std::shared_ptr<snapshot::SnapshotSource> source = views != nullptr ? views->snapshot_source() : nullptr;
  if (source == nullptr) co_return std::unexpected(failed("no app to take a snapshot with"));
  const std::string label = content ? orvex_windows::windows::content_label(*target)
                                    : orvex_windows::windows::frame_label(
                                          orvex_windows::windows::tabs::top_level_id(host, *target));
  snapshot::SnapshotOptions options;
  options.scale = capped_scale(requested, read->w, read->h, read->dpr);
  options.format = format.format;
  options.quality = format.quality;
  options.after_screen_updates = true;
  const std::shared_ptr<const orvex_clock::Clock> clock = lease::shared_book().clock();
  std::expected<snapshot::WebviewSnapshot, std::string> picture =
      co_await snapshot::snapshot_webview(*source, *clock, label, options);
  if (!picture) co_return std::unexpected(failed("WebKit gave no image: " + picture.error()));
  watch::watch_webviews(host, lease.window_id);

  Object image;
  image.push_back("mime", Value(picture->mime));
  image.push_back("data", Value(orvex_text::base64_encode(picture->bytes)));
  image.push_back("width", Value(picture->width));
  image.push_back("height", Value(picture->height));
  Object out;
  out.push_back("leaseId", Value(lease.id));
  out.push_back("windowId", Value(lease.window_id));
  out.push_back("tabId", Value(*target));
  out.push_back("image", Value(std::move(image)));
  out.push_back("cssWidth", Value(read->w));
  out.push_back("cssHeight", Value(read->h));
  out.push_back("scale", Value(read->w > 0 ? static_cast<double>(picture->width) / read->w : 1.0));
  out.push_back("url", Value(read->url));
  out.push_back("title", Value(read->title));
  out.push_back("pageEpoch", Value(epoch));
  co_return Value(std::move(out));
}

}  // namespace snap

namespace api {

orvex_engine::Task<void> seen(Host& host, Lease lease, Value answer) {
  const std::string* tab = answer.string_at("tabId");
  if (tab == nullptr) co_return;
  Result<world::Page> page = co_await world::page(host, lease, *tab);
  if (!page) co_return;
  act::Ctx ctx;
  ctx.host = &host;
  ctx.lease = lease;
  ctx.page = *page;
  ctx.tab = *tab;
  (void)co_await act::look(ctx);
  const Value* scale = answer.find("scale");
  if (scale != nullptr && scale->is_number() && scale->to_f64()) {
    const double measured = *scale->to_f64();
    record::with(lease.seat.address, [&](record::SeatRecord& r) { r.snapshot_scales.insert_or_assign(*tab, measured); });
  }
}

orvex_engine::Task<Result<Value>> snapshot(Host& host, Caller caller, Value args) {
  Result<Requester> who = requester(host, caller);
  if (!who) co_return std::unexpected(std::move(who.error()));
  Result<std::string> id = need(args, "leaseId");
  if (!id) co_return std::unexpected(std::move(id.error()));
  Result<Lease> held = use_active(host, *who, *id);
  if (!held) co_return std::unexpected(std::move(held.error()));
  std::optional<double> requested;
  if (const Value* scale = args.find("scale"); scale != nullptr && scale->is_number()) requested = scale->to_f64();
  Result<snap::Format> format = snap::format_of(args);
  if (!format) co_return std::unexpected(std::move(format.error()));
  const std::optional<std::string> tab = arg(args, "tabId");
  Result<world::Page> page = co_await world::page(host, *held, tab);
  if (!page) co_return std::unexpected(std::move(page.error()));
  if (page->seat != nullptr) {
    if (std::optional<act::Dialog> dialog = page->seat->parked(page->identity)) {
      co_return std::unexpected(act::dialog_refusal(*dialog));
    }
  }
  orvex_telemetry::trace::SpanGuard span = watch::snapshot_span(*held);
  Result<Value> answer = co_await snap::take(host, *held, tab, requested, *format);
  if (answer) {
    co_await seen(host, *held, *answer);
    const auto number = [&](std::string_view key) -> std::optional<double> {
      const Value* v = answer->find(key);
      return v != nullptr && v->is_number() ? v->to_f64() : std::nullopt;
    };
    const Value* epoch = answer->find("pageEpoch");
    watch::snapped(host, *held,
                   watch::Snapped{number("cssWidth"), number("cssHeight"),
                                  epoch != nullptr && epoch->is_number()
                                      ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*epoch->to_f64()))
                                      : std::nullopt});
  } else {
    watch::snapped(host, *held, std::unexpected(answer.error().message));
  }
  span.set_result(answer);
  co_return answer;
}

}  // namespace api

}  // namespace orvex_computer_use::seat
