#include "desktop/windows/script_eval.h"

#include <optional>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "desktop/windows/browser_content.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"

namespace orvex_windows::windows {

namespace {

using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

orvex_engine::Task<Result<Value>> failed(ApiError error) { co_return std::unexpected(std::move(error)); }

// Nobody waits for the page's answer.
orvex_engine::Task<void> run_detached(std::shared_ptr<orvex_native_views::NativeViews> views, std::string label,
                                      std::string script) {
  std::optional<std::string> page_world;
  (void)co_await views->evaluate(std::move(label), std::move(script), std::move(page_world),
                                 orvex_native_views::Gesture::With);
}

// {"label": label, "value": v}; errors unchanged.
orvex_engine::Task<Result<Value>> probed(std::shared_ptr<orvex_native_views::NativeViews> views, std::string label,
                                         std::string script) {
  Result<Value> answer = co_await eval_js_value(std::move(views), label, std::move(script));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return Value(orvex_json::Object{{"label", std::move(label)}, {"value", std::move(*answer)}});
}

}  // namespace

orvex_engine::Task<Result<Value>> eval_js_value(std::shared_ptr<orvex_native_views::NativeViews> views,
                                                std::string label, std::string script) {
  return eval_js_value(std::move(views), std::move(label), std::move(script), std::nullopt);
}

orvex_engine::Task<Result<Value>> eval_js_value(std::shared_ptr<orvex_native_views::NativeViews> views,
                                                std::string label, std::string script,
                                                std::optional<std::string> world) {
  orvex_native_views::EvalAnswer answer = co_await views->evaluate(
      std::move(label), std::move(script), std::move(world), orvex_native_views::Gesture::With);
  if (!answer) co_return std::unexpected(ApiError("browser_error", "eval callback dropped"));
  co_return std::move(*answer);
}

void eval_in_app_page(orvex_host::host::Host& host, std::string_view window_id, std::string script) {
  std::expected<std::string, ApiError> label = get_content_webview(host, window_id);
  if (!label) return;
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (views == nullptr || engine == nullptr) return;
  // Detached: it ends with the evaluation's answer, which is dropped.
  orvex_engine::JoinHandle<void> pushed =
      orvex_engine::spawn(*engine, run_detached(std::move(views), std::move(*label), std::move(script)));
}

}  // namespace orvex_windows::windows

namespace orvex_windows::windows::probe {

orvex_engine::Task<Result<Value>> surface_eval(orvex_host::host::Host& host,
                                               const orvex_wm_types::caller::Caller& caller, const Value& args,
                                               bool test_route) {
  using orvex_wm_types::caller::Caller;
  if (!caller.holds<Caller::Console>() && !caller.holds<Caller::External>()) {
    return failed(ApiError("forbidden", "system.surfaceEval is the person's, from the console or the command port"));
  }
  const std::string* given_label = args.string_at("label");
  const std::string* given_script = args.string_at("script");
  std::string label = given_label != nullptr ? *given_label : std::string();
  std::string script = given_script != nullptr ? *given_script : std::string();
  if (label.empty() || script.empty()) return failed(ApiError("invalid_args", "needs a `label` and a `script`"));
  if (label == kPermissionLabel) {
    return failed(ApiError("forbidden", "the permission card is not scriptable: its buttons grant permissions"));
  }
  if (label.starts_with(kMediaSurfacePrefix)) {
    return failed(ApiError("forbidden", "a media surface is not scriptable: it may hold a package's sign-in"));
  }
  if (caller.holds<Caller::External>() && !test_route && !label.starts_with(kContentPrefix)) {
    return failed(ApiError("forbidden", "a command-port client evaluates only in a window's content page (" +
                                            std::string(kContentPrefix) + "<id>): " + orvex_json::quoted(label) +
                                            " is the workbench's own, where a script would act as the person"));
  }
  if (host.app() == nullptr) return failed(ApiError("internal", "no app handle"));
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (views == nullptr || !views->has(label)) {
    return failed(ApiError("not_found", "no webview labelled " + orvex_json::quoted(label)));
  }
  return probed(std::move(views), std::move(label), std::move(script));
}

}  // namespace orvex_windows::windows::probe
