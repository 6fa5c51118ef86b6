#include "desktop/canvas/windows.h"

#include <algorithm>

#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/windows/api.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"

namespace orvex_canvas::windows {

namespace w = orvex_windows::windows;

namespace {

ApiError no_window(std::string_view id) { return ApiError("not_found", "no window " + std::string(id)); }

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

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
  return ContentWebview{std::move(views), std::move(label)};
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
