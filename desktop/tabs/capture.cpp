#include "desktop/tabs/capture.h"

#include <memory>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/native-views/snapshot.h"
#include "desktop/tabs/offscreen.h"
#include "desktop/tabs/strips.h"
#include "desktop/windows/api.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/text/base64.h"

namespace orvex_tabs::windows::tabs::capture {

namespace {
namespace code = orvex_wm_types::error::code;
namespace registry = orvex_windows::windows;
namespace wapi = orvex_windows::api;
namespace snapshot = orvex_native_views::snapshot;
using orvex_desktop_model::WindowKind;

// The name of a kind whose window has no page of its own; none for one that has.
std::optional<std::string_view> pageless_kind(WindowKind kind) {
  switch (kind) {
    case WindowKind::Browser:
    case WindowKind::Pdf:
    case WindowKind::App: return std::nullopt;
    case WindowKind::Terminal: return "Terminal";
    case WindowKind::Viewer: return "Viewer";
    case WindowKind::Editor: return "Editor";
    case WindowKind::Inspector: return "Inspector";
    case WindowKind::Apps: return "Apps";
    case WindowKind::Settings: return "Settings";
    case WindowKind::Onboarding: return "Onboarding";
  }
  return "Unknown";
}

std::string flat_note() {
  return "the page is one flat colour after " + std::to_string(kFlatLimit.count()) +
         " ms: it may not have painted yet, or it is blank; read it with browser.snapshot before trusting these pixels";
}

}  // namespace

orvex_engine::Task<std::expected<snapshot::WebviewSnapshot, ApiError>> picture(Host& host, std::string tab_id,
                                                                                snapshot::SnapshotOptions options) {
  if (host.app() == nullptr) co_return std::unexpected(ApiError(code::internal, "app not ready"));
  std::shared_ptr<orvex_native_views::NativeViews> views = wapi::views(host);
  std::shared_ptr<snapshot::SnapshotSource> source = views != nullptr ? views->snapshot_source() : nullptr;
  registry::WindowRegistry* r = wapi::win(host);
  if (source == nullptr || r == nullptr) co_return std::unexpected(ApiError(code::internal, "app not ready"));
  // Kept for the wait: the snapshot's clock must outlive it.
  std::shared_ptr<const orvex_clock::Clock> clock = r->clock_handle();
  auto taking = snapshot::snapshot_webview(*source, *clock, registry::content_label(tab_id), options);
  std::expected<snapshot::WebviewSnapshot, std::string> taken = co_await std::move(taking);
  if (!taken) co_return std::unexpected(ApiError(code::screenshot_failed, std::move(taken).error()));
  co_return std::move(*taken);
}

orvex_engine::Task<std::expected<Shot, ApiError>> shoot(Host& host, std::string tab_id, std::optional<double> scale) {
  orvex_engine::Task<std::expected<void, ApiError>> loading = offscreen::ensure_page(host, tab_id);
  std::expected<void, ApiError> loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  registry::WindowRegistry* r = wapi::win(host);
  if (r == nullptr) co_return std::unexpected(ApiError(code::internal, "app not ready"));
  std::shared_ptr<const orvex_clock::Clock> clock = r->clock_handle();

  snapshot::SnapshotOptions options;
  options.scale = scale;
  options.format = snapshot::SnapshotFormat::Png;
  const orvex_clock::SteadyTime first = clock->steady_now();
  for (;;) {
    auto taking = picture(host, tab_id, options);
    std::expected<snapshot::WebviewSnapshot, ApiError> taken = co_await std::move(taking);
    if (!taken) co_return std::unexpected(std::move(taken).error());
    if (!taken->flat || clock->steady_now() - first >= kFlatLimit) {
      co_return Shot{std::move(taken->bytes), taken->width, taken->height, taken->flat};
    }
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kFlatRetry);
  }
}

orvex_engine::Task<std::expected<orvex_json::Value, ApiError>> capture(Host& host, Caller caller, CaptureArgs args) {
  if (std::optional<std::string> refused = snapshot::validate_scale(args.scale)) {
    co_return std::unexpected(ApiError(code::invalid_args, std::move(*refused)));
  }
  std::expected<WindowInfo, ApiError> window = registry::find_window(host, args.tab_id);
  if (!window) co_return std::unexpected(std::move(window).error());
  if (std::optional<std::string_view> kind = pageless_kind(window->kind)) {
    co_return std::unexpected(ApiError(code::unsupported, args.tab_id + " is a " + std::string(*kind) +
                                                              " window, drawn without a page of its own; "
                                                              "window.capture it instead"));
  }
  orvex_engine::Task<std::expected<void, ApiError>> asking =
      offscreen::ask(host, std::move(caller), args.tab_id, offscreen::Action::Capture);
  std::expected<void, ApiError> allowed = co_await std::move(asking);
  if (!allowed) co_return std::unexpected(std::move(allowed).error());

  const bool on_screen = offscreen::is_on_screen(host, args.tab_id);
  orvex_engine::Task<std::expected<Shot, ApiError>> shooting = shoot(host, args.tab_id, args.scale);
  std::expected<Shot, ApiError> shot = co_await std::move(shooting);
  if (!shot) co_return std::unexpected(std::move(shot).error());

  orvex_json::Object answer;
  answer.push_back("tabId", orvex_json::Value(args.tab_id));
  answer.push_back("hostId", orvex_json::Value(top_level_id(host, args.tab_id)));
  answer.push_back("onScreen", orvex_json::Value(on_screen));
  answer.push_back("width", orvex_json::Value(shot->width));
  answer.push_back("height", orvex_json::Value(shot->height));
  answer.push_back("mime", orvex_json::Value("image/png"));
  answer.push_back("png", orvex_json::Value(orvex_text::base64_encode(shot->png)));
  answer.push_back("uniform", orvex_json::Value(shot->uniform));
  if (shot->uniform) answer.push_back("note", orvex_json::Value(flat_note()));
  co_return orvex_json::Value(std::move(answer));
}

}  // namespace orvex_tabs::windows::tabs::capture
