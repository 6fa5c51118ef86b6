#include "desktop/windows/browser_content.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/api.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tabs.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/log/log.h"
#include "libs/platform/url/url.h"

namespace orvex_windows::windows {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_host::host::Host;
using orvex_json::Value;

Value ok() {
  orvex_json::Object answer;
  answer.push_back("ok", Value(true));
  return Value(std::move(answer));
}

// The title a PDF layer gives in its opening details: a "title" text.
std::optional<std::string> title_of(const Value& details) {
  const orvex_json::Object* object = details.if_object();
  if (object == nullptr) return std::nullopt;
  const Value* title = object->find("title");
  if (title == nullptr || !title->is_string()) return std::nullopt;
  return title->as_string();
}

// Runs a script in the page; its answer, or its failure, is nobody's concern.
orvex_engine::Task<void> evaluate_unawaited(std::shared_ptr<orvex_native_views::NativeViews> views, std::string label,
                                            std::string script) {
  std::optional<std::string> world;
  (void)co_await views->evaluate(std::move(label), std::move(script), std::move(world),
                                 orvex_native_views::Gesture::With);
}

// Sends the script to the page without waiting for it; why it could not be sent otherwise.
std::expected<void, std::string> send_script(Host& host, std::string label, std::string script) {
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (host.app() == nullptr || views == nullptr) return std::unexpected(std::string("app not ready"));
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) return std::unexpected(std::string("no engine carries the script to the page"));
  // Detached: it ends once the page answered, or the evaluation gave up.
  orvex_engine::JoinHandle<void> sent =
      orvex_engine::spawn(*engine, evaluate_unawaited(std::move(views), std::move(label), std::move(script)));
  return {};
}

// The native views behind a label that a lookup just found.
std::expected<std::shared_ptr<orvex_native_views::NativeViews>, ApiError> views_of(Host& host) {
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (host.app() == nullptr || views == nullptr) return std::unexpected(ApiError(code::internal, "app not ready"));
  return views;
}

std::string not_browser(std::string_view id) { return "window " + std::string(id) + " is not a browser window"; }

// ---- the content form `wm` callers give to viewer.show ----

struct ImageArg {
  std::string data_url;
  std::optional<std::string> caption;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ImageArg>("ImageContent", field("dataUrl", &ImageArg::data_url),
                                        field("caption", &ImageArg::caption));
  }
};
struct TextArg {
  std::string text;
  std::optional<std::string> caption;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<TextArg>("TextContent", field("text", &TextArg::text), field("caption", &TextArg::caption));
  }
};
struct JsonArg {
  Value value;
  std::optional<std::string> caption;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<JsonArg>("JsonContent", field("value", &JsonArg::value),
                                       field("caption", &JsonArg::caption));
  }
};
struct KeyedContent {
  std::optional<ImageArg> image;
  std::optional<TextArg> text;
  std::optional<JsonArg> json;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<KeyedContent>("ViewerContent", field("image", &KeyedContent::image),
                                            field("text", &KeyedContent::text), field("json", &KeyedContent::json));
  }
};

constexpr std::string_view kOneContent = "content must hold exactly one of `image`, `text` or `json`";

}  // namespace

// ---- lookups ----

std::expected<std::string, ApiError> get_content_webview(Host& host, std::string_view id) {
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    const WindowInfo* record = state->find(id);
    if (record == nullptr) return std::unexpected(ApiError(code::not_found, "no window " + std::string(id)));
    if (!has_content_view(record->kind)) {
      return std::unexpected(ApiError(code::invalid_args, "window " + std::string(id) + " has no content webview"));
    }
  }
  auto views = views_of(host);
  if (!views) return std::unexpected(std::move(views.error()));
  std::string label = content_label(id);
  if (!(*views)->has(label)) {
    return std::unexpected(
        ApiError(code::not_ready, "window " + std::string(id) + " content webview is still being created"));
  }
  return label;
}

std::expected<std::string, ApiError> driven_content_webview(Host& host, std::string_view id) {
  if (deferred::build_now(host, id)) {
    return std::unexpected(
        ApiError(code::not_ready, "window " + std::string(id) + " is being built for its first use; try again"));
  }
  std::expected<std::string, ApiError> label = get_content_webview(host, id);
  // A tab whose content was never made is built by the tab subsystem; the caller asks again.
  if (!label) seams::leaves_arc(host)->tab_ensure_built(host, id);
  return label;
}

std::expected<std::string, ApiError> get_browser_webview(Host& host, std::string_view id) {
  const std::expected<WindowInfo, ApiError> record = find_window(host, id);
  if (!record) return std::unexpected(record.error());
  if (record->kind != WindowKind::Browser) return std::unexpected(ApiError(code::invalid_args, not_browser(id)));
  return driven_content_webview(host, id);
}

// ---- changes ----

void sync_browser_url(Host& host, std::string_view id, std::string_view url) {
  {
    auto state = api::win_state(host);
    if (!state) return;
    WindowInfo* record = state->find(id);
    if (record == nullptr || record->url == url) return;
    record->url = std::string(url);
  }
  push_state(host);
  seams::leaves_arc(host)->annotate_url_changed(host, id, url);
}

std::string pdf_viewer_url(std::string_view id, orvex_clock::WallTime now) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const long long ms = since_epoch < 0 ? 0 : static_cast<long long>(since_epoch);
  return "wmpdf://" + std::string(id) + "/?v=" + std::to_string(ms);
}

namespace {

// A PDF window opens the document through the PDF layer and shows it in the viewer page.
std::expected<Value, ApiError> navigate_pdf(Host& host, std::string_view id, std::string_view url) {
  std::expected<std::string, ApiError> label = driven_content_webview(host, id);
  if (!label) return std::unexpected(std::move(label.error()));
  const std::string root = api::workspace_root(host);
  std::shared_ptr<seams::WindowLeaves> leaves = seams::leaves_arc(host);
  auto prepared = leaves->pdf_prepare_open(std::string(url), Value(root));
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  std::optional<std::string> title = title_of(prepared->details);
  const std::string shown = prepared->url.value_or("");
  orvex_clock::WallTime now;
  {
    WindowRegistry* registry = api::win(host);
    if (registry == nullptr) return std::unexpected(api::no_registry());
    now = registry->clock().now();
    auto state = registry->lock();
    if (WindowInfo* record = state->find(id)) {
      record->url = shown;
      record->title = std::move(title);
    }
  }
  auto viewer = orvex_url::parse(pdf_viewer_url(id, now));
  if (!viewer) return std::unexpected(ApiError(code::internal, "bad viewer url: " + viewer.error()));
  auto views = views_of(host);
  if (!views) return std::unexpected(ApiError(code::browser_error, "navigate failed: " + views.error().message));
  (*views)->load_url(*label, viewer->href());
  push_state(host);
  Value described = leaves->pdf_describe(id, shown, root);
  leaves->pdf_report(id, described);
  orvex_json::Object answer;
  answer.push_back("ok", Value(true));
  answer.push_back("pdf", std::move(described));
  return Value(std::move(answer));
}

}  // namespace

std::expected<Value, ApiError> browser_navigate(Host& host, std::string_view id, std::string_view url) {
  const std::expected<WindowInfo, ApiError> record = find_window(host, id);
  if (!record) return std::unexpected(record.error());
  if (record->kind == WindowKind::Pdf) return navigate_pdf(host, id, url);

  std::expected<std::string, ApiError> label = get_browser_webview(host, id);
  if (!label) return std::unexpected(std::move(label.error()));
  auto parsed = orvex_url::parse(url);
  if (!parsed) return std::unexpected(ApiError(code::invalid_args, "bad url: " + parsed.error()));
  auto views = views_of(host);
  if (!views) return std::unexpected(ApiError(code::browser_error, "navigate failed: " + views.error().message));
  (*views)->load_url(*label, parsed->href());
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    // The address as the caller wrote it, not the parser's normal form.
    if (WindowInfo* stored = state->find(id)) stored->url = std::string(url);
  }
  push_state(host);
  return ok();
}

std::expected<Value, ApiError> browser_reload(Host& host, std::string_view id) {
  const std::expected<WindowInfo, ApiError> record = find_window(host, id);
  if (!record) return std::unexpected(record.error());
  std::expected<std::string, ApiError> label =
      record->kind == WindowKind::Pdf ? driven_content_webview(host, id) : get_browser_webview(host, id);
  if (!label) return std::unexpected(std::move(label.error()));
  auto views = views_of(host);
  if (!views) return std::unexpected(ApiError(code::browser_error, "reload failed: " + views.error().message));
  (*views)->reload(*label);
  return ok();
}

std::expected<Value, ApiError> browser_history(Host& host, std::string_view id, std::string_view dir) {
  std::expected<std::string, ApiError> label = get_browser_webview(host, id);
  if (!label) return std::unexpected(std::move(label.error()));
  std::string script;
  if (dir == "forward") {
    script = "history.forward()";
  } else if (dir == "back") {
    script = "history.back()";
  } else {
    return std::unexpected(ApiError(code::invalid_args, "dir must be back|forward, got " + std::string(dir)));
  }
  if (auto sent = send_script(host, std::move(*label), std::move(script)); !sent) {
    return std::unexpected(ApiError(code::browser_error, "history failed: " + sent.error()));
  }
  return ok();
}

std::expected<std::optional<std::string>, ApiError> browser_history_entry(Host& host, std::string_view id,
                                                                          std::string_view dir) {
  std::expected<std::string, ApiError> label = get_browser_webview(host, id);
  if (!label) return std::unexpected(std::move(label.error()));
  if (dir != "forward" && dir != "back") {
    return std::unexpected(ApiError(code::invalid_args, "dir must be back|forward, got " + std::string(dir)));
  }
  auto views = views_of(host);
  if (!views) return std::unexpected(ApiError(code::browser_error, "history failed: " + views.error().message));
  return (*views)->history_entry(*label, dir == "forward");
}

std::expected<Value, ApiError> viewer_show(Host& host, std::string_view id, orvex_desktop_model::ViewerContent content) {
  const std::expected<WindowInfo, ApiError> record = find_window(host, id);
  if (!record) return std::unexpected(record.error());
  if (record->kind != WindowKind::Viewer) {
    return std::unexpected(ApiError(code::invalid_args, "window " + std::string(id) + " is not a viewer window"));
  }
  orvex_desktop_model::events::ViewerShow event;
  event.window_id = std::string(id);
  event.content = std::move(content);
  host.bus().emit(orvex_desktop_model::WmEvent(std::move(event)));
  return ok();
}

// ---- commands ----

std::expected<Value, ApiError> browser_navigate_command(Host& host, orvex_wm_types::args::browser::NavigateArgs args) {
  const std::string target = tabs::content_target_of(host, args.window_id);
  return browser_navigate(host, target, args.url);
}

std::expected<Value, ApiError> browser_reload_command(Host& host, orvex_wm_types::args::browser::WindowIdArgs args) {
  const std::string target = tabs::content_target_of(host, args.window_id);
  return browser_reload(host, target);
}

std::expected<Value, ApiError> browser_history_command(Host& host, orvex_wm_types::args::browser::HistoryArgs args) {
  const std::string target = tabs::content_target_of(host, args.window_id);
  return browser_history(host, target, args.dir);
}

std::expected<orvex_desktop_model::ViewerContent, ApiError> viewer_content_of(Value content) {
  const orvex_json::Object* object = content.if_object();
  if (object != nullptr && object->find("type") != nullptr) {
    return orvex_wm_types::error::parse<orvex_desktop_model::ViewerContent>(std::move(content));
  }
  auto keyed = orvex_wm_types::error::parse<KeyedContent>(std::move(content));
  if (!keyed) return std::unexpected(std::move(keyed.error()));
  const int given = int(keyed->image.has_value()) + int(keyed->text.has_value()) + int(keyed->json.has_value());
  if (given != 1) return std::unexpected(ApiError(code::invalid_args, kOneContent));
  namespace viewer = orvex_desktop_model::viewer;
  if (keyed->image) {
    return orvex_desktop_model::ViewerContent{viewer::Image{std::move(keyed->image->data_url), std::move(keyed->image->caption)}};
  }
  if (keyed->text) {
    return orvex_desktop_model::ViewerContent{viewer::Text{std::move(keyed->text->text), std::move(keyed->text->caption)}};
  }
  return orvex_desktop_model::ViewerContent{viewer::Json{std::move(keyed->json->value), std::move(keyed->json->caption)}};
}

std::expected<Value, ApiError> viewer_show_command(Host& host, orvex_wm_types::args::viewer::ViewerShowArgs args) {
  std::expected<orvex_desktop_model::ViewerContent, ApiError> content = viewer_content_of(std::move(args.content));
  if (!content) return std::unexpected(std::move(content.error()));
  return viewer_show(host, args.window_id, std::move(*content));
}

}  // namespace orvex_windows::windows
