#include "desktop/browser/seams.h"

#include <utility>

#include "desktop/host/host.h"

namespace orvex_browser::seams {

namespace {
constexpr std::string_view kNotAvailable = "not_available";
}  // namespace

ApiError not_available(std::string_view what) {
  return ApiError(kNotAvailable, std::string(what) + " is not available in this workbench");
}

orvex_engine::Task<Result<orvex_json::Value>> BrowserLeaves::tab_open_browser(Host&) {
  co_return std::unexpected(not_available("opening a browser window"));
}

Result<OpenedTab> BrowserLeaves::tab_open_in(Host&, std::string_view, std::optional<orvex_json::Value>, bool,
                                             std::string_view) {
  return std::unexpected(not_available("opening a tab"));
}

Result<orvex_json::Value> BrowserLeaves::tab_close(Host&, std::string_view, bool) {
  return std::unexpected(not_available("closing a tab"));
}

void BrowserLeaves::tab_touch(Host&, std::string_view) {}

orvex_engine::Task<Result<orvex_json::Value>> BrowserLeaves::input_click(Host&, std::string, ClickInput) {
  co_return std::unexpected(not_available("input"));
}

orvex_engine::Task<Result<orvex_json::Value>> BrowserLeaves::input_move(Host&, std::string, PagePoint,
                                                                        std::optional<std::string>) {
  co_return std::unexpected(not_available("input"));
}

orvex_engine::Task<Result<orvex_json::Value>> BrowserLeaves::input_drag(Host&, std::string, DragInput) {
  co_return std::unexpected(not_available("input"));
}

orvex_engine::Task<Result<orvex_json::Value>> BrowserLeaves::input_scroll(Host&, std::string, PagePoint, double,
                                                                          double, std::optional<std::string>) {
  co_return std::unexpected(not_available("input"));
}

bool BrowserLeaves::grants_allow_host(std::string_view, const std::optional<std::string>&) { return false; }

bool BrowserLeaves::grants_allow_command(std::string_view, std::string_view, std::string_view,
                                         const std::optional<std::string>&) {
  return false;
}

void BrowserLeaves::grants_record_denied(std::string_view, std::string_view, std::string_view,
                                         const std::optional<std::string>&) {}

void BrowserLeaves::grants_record_command_grant(PermissionScope, std::string_view, std::string_view,
                                                std::string_view, const std::optional<std::string>&) {}

orvex_engine::Task<PermissionAnswer> BrowserLeaves::request_permission(Host&, PermissionRequest request) {
  { PermissionRequest dropped = std::move(request); }
  co_return PermissionAnswer{.granted = false, .unanswered = true, .scope = std::nullopt};
}

std::optional<std::string> BrowserLeaves::app_display_name(Host&, std::string_view) { return std::nullopt; }

Result<orvex_json::Value> BrowserLeaves::reference(Host&, std::string_view ns, std::optional<std::string>) {
  return std::unexpected(not_available("the " + std::string(ns) + " reference"));
}

std::shared_ptr<BrowserLeaves> leaves(Host& host) {
  if (const auto* kept = orvex_host::host::state<Leaves>(host); kept != nullptr && kept->leaves) return kept->leaves;
  // Never freed: callers may hold it past the end of static destruction's reach.
  static const auto* const defaults = new std::shared_ptr<BrowserLeaves>(std::make_shared<NoLeaves>());
  return *defaults;
}

}  // namespace orvex_browser::seams

namespace orvex_browser::windows::tabs::ops {

seams::Result<seams::OpenedTab> open_in(orvex_host::host::Host& host, std::string_view host_id,
                                        std::optional<orvex_json::Value> spec, bool activate, std::string_view label) {
  return seams::leaves(host)->tab_open_in(host, host_id, std::move(spec), activate, label);
}

}  // namespace orvex_browser::windows::tabs::ops

namespace orvex_browser::surface::reference {

seams::Result<orvex_json::Value> lookup_in(orvex_host::host::Host& host, std::string_view ns,
                                           std::optional<std::string> topic) {
  return seams::leaves(host)->reference(host, ns, std::move(topic));
}

}  // namespace orvex_browser::surface::reference
