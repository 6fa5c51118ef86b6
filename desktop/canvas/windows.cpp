#include "desktop/canvas/windows.h"

#include <algorithm>

#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/windows/api.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/page_scripts.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/write.h"

namespace orvex_canvas::windows {

namespace w = orvex_windows::windows;

namespace {

ApiError no_window(std::string_view id) { return ApiError("not_found", "no window " + std::string(id)); }

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::expected<std::optional<bool>, ApiError> on_argument(const orvex_json::Value& args) {
  const orvex_json::Value* on = args.find("on");
  if (on == nullptr || on->is_null()) return std::nullopt;
  if (!on->is_bool()) {
    return std::unexpected(
        ApiError("invalid_args", "on is true, false or left out, not " + orvex_json::to_string(*on)));
  }
  return on->as_bool();
}

void for_each_shown(Host& host,
                    const std::function<void(const w::WindowInfo&, const w::WindowState&)>& visit) {
  const std::optional<std::string> active = orvex_windows::seams::workspaces::active_id(host);
  const std::optional<std::string_view> shown_in = active ? std::optional<std::string_view>(*active) : std::nullopt;
  auto state = orvex_windows::api::win_state(host);
  if (!state) return;
  for (const w::WindowInfo& record : state->windows) {
    if (record.host_id || !record.shown_in(shown_in)) continue;
    visit(record, *state);
  }
}

std::expected<void, ApiError> with_window(Host& host, std::string_view id, const Edit& edit) {
  auto state = orvex_windows::api::win_state(host);
  if (!state) return std::unexpected(orvex_windows::api::no_registry());
  w::WindowInfo* record = state->find(id);
  if (record == nullptr) return std::unexpected(no_window(id));
  std::visit(Overloaded{
                 [&](const SetRect& e) { record->rect = e.rect; },
                 [&](const SetSticky& e) { record->sticky = e.sticky; },
                 [&](const SetSize& e) {
                   record->rect.width = e.width;
                   record->rect.height = e.height;
                 },
                 [&](const SetHome& e) { record->workspace_id = e.workspace_id; },
             },
             edit);
  return {};
}

bool is_maximized(Host& host, std::string_view id) { return w::is_maximized(host, id); }

std::pair<double, double> min_size_of(Host& host, std::string_view id) {
  auto state = orvex_windows::api::win_state(host);
  if (!state) return {0, 0};
  auto found = state->min_sizes.find(id);
  if (found == state->min_sizes.end()) return {kMinWidth, kMinHeight};
  return {std::max(found->second.first, kMinWidth), std::max(found->second.second, kMinHeight)};
}

std::expected<ContentWebview, ApiError> get_content_webview(Host& host, std::string_view id) {
  w::WindowKind kind{};
  {
    auto state = orvex_windows::api::win_state(host);
    if (!state) return std::unexpected(orvex_windows::api::no_registry());
    const w::WindowInfo* record = state->find(id);
    if (record == nullptr) return std::unexpected(no_window(id));
    kind = record->kind;
  }
  if (!w::has_content_view(kind)) {
    return std::unexpected(ApiError("invalid_args", "window " + std::string(id) + " has no content webview"));
  }
  if (host.app() == nullptr) return std::unexpected(ApiError("internal", "app not ready"));
  std::string label = w::content_label(id);
  std::shared_ptr<orvex_native_views::NativeViews> views = orvex_windows::api::views(host);
  if (views == nullptr || !views->has(label)) {
    return std::unexpected(
        ApiError("not_ready", "window " + std::string(id) + " content webview is still being created"));
  }
  std::optional<std::string> world;
  if (kind != w::WindowKind::Pdf) world.emplace(orvex_windows::page_scripts::kCommentWorld);
  return ContentWebview{std::move(views), std::move(label), std::move(world)};
}

std::expected<ContentWebview, ApiError> driven_content_webview(Host& host, std::string_view id) {
  if (w::deferred::build_now(host, id)) {
    return std::unexpected(
        ApiError("not_ready", "window " + std::string(id) + " is being built for its first use; try again"));
  }
  auto found = get_content_webview(host, id);
  if (!found) w::tabs::live::ensure_built(host, id);
  return found;
}

}  // namespace orvex_canvas::windows
