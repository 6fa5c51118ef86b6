#include "desktop/windows/quiet_eval.h"

#include <optional>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"

namespace orvex_windows::quiet_eval {

namespace {

using orvex_json::Value;

orvex_engine::Task<Result<Value>> failed(ApiError error) { co_return std::unexpected(std::move(error)); }

// {"value": v} of the quiet evaluation; errors unwrapped.
orvex_engine::Task<Result<Value>> wrapped(std::shared_ptr<orvex_native_views::NativeViews> views, std::string label,
                                          std::string script) {
  Result<Value> answer = co_await value(std::move(views), std::move(label), std::move(script));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return Value(orvex_json::Object{{"value", std::move(*answer)}});
}

orvex_engine::Task<Result<Value>> wrapped_in(orvex_host::host::Host& host, std::expected<std::string, ApiError> label,
                                             std::string script) {
  if (!label) return failed(std::move(label.error()));
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  // The lookups found the view through these native views, which once handed over stay.
  if (views == nullptr) return failed(ApiError("internal", "no app handle"));
  return wrapped(std::move(views), std::move(*label), std::move(script));
}

}  // namespace

orvex_engine::Task<Result<Value>> value(std::shared_ptr<orvex_native_views::NativeViews> views, std::string label,
                                        std::string script) {
  std::optional<std::string> page_world;
  orvex_native_views::EvalAnswer answer = co_await views->evaluate(
      std::move(label), std::move(script), std::move(page_world), orvex_native_views::Gesture::Without);
  if (!answer) co_return std::unexpected(ApiError(kUnavailableCode, kUnavailableText));
  co_return std::move(*answer);
}

std::expected<std::string, ApiError> content_webview(orvex_host::host::Host& host, std::string_view id) {
  return windows::driven_content_webview(host, id);
}

std::expected<std::string, ApiError> frame_webview(orvex_host::host::Host& host, std::string_view id) {
  const std::string top = windows::tabs::top_level_id(host, id);
  if (host.app() == nullptr) return std::unexpected(ApiError("internal", "no app handle"));
  std::string label = windows::frame_label(top);
  const std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (views != nullptr && views->has(label)) return label;
  (void)windows::deferred::build_now(host, id);
  return std::unexpected(ApiError("not_found", "window " + std::string(id) + " has no frame to take input yet"));
}

orvex_engine::Task<Result<Value>> browser(orvex_host::host::Host& host, std::string_view id, std::string script) {
  return wrapped_in(host, content_webview(host, id), std::move(script));
}

orvex_engine::Task<Result<Value>> frame(orvex_host::host::Host& host, std::string_view id, std::string script) {
  return wrapped_in(host, frame_webview(host, id), std::move(script));
}

orvex_engine::Task<Result<Value>> browser_eval(orvex_host::host::Host& host,
                                               orvex_wm_types::args::browser::EvalArgs args) {
  return browser(host, args.window_id, std::move(args.script));
}

}  // namespace orvex_windows::quiet_eval
