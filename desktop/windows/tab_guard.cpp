#include "desktop/windows/tab_guard.h"

#include <memory>
#include <optional>

#include "desktop/host/host.h"
#include "desktop/windows/windows.h"
#include "desktop/windows/tabs.h"

namespace orvex_tabs::windows::tabs::ops {

namespace {

// The windows closing `window_id` would close: the tabs it hosts, else itself; none when the
// registry does not hold it.
std::optional<std::vector<std::string>> closed_with(Host& host, std::string_view window_id) {
  auto* registry = orvex_host::host::state<std::shared_ptr<orvex_windows::windows::WindowRegistry>>(host);
  if (registry == nullptr || !*registry) return std::nullopt;
  auto state = (*registry)->lock();
  const orvex_windows::windows::WindowInfo* record = state->find(window_id);
  if (record == nullptr) return std::nullopt;
  return orvex_windows::windows::tabs::tabs_of(*record);
}

}  // namespace

bool dirty(Host&, std::string_view) { return false; }

ApiError unsaved_refusal(std::string_view id, const std::vector<std::string>& dirty_ids) {
  std::string message(id);
  message += " would close ";
  for (std::size_t i = 0; i < dirty_ids.size(); ++i) {
    if (i > 0) message += ", ";
    message += dirty_ids[i];
  }
  message += " with unsaved changes; ask the person, or pass { force: true } to close it anyway";
  return ApiError("unsaved", std::move(message));
}

std::expected<void, ApiError> guard_close_with(Host& host, std::string_view window_id, bool force,
                                               const std::function<bool(std::string_view)>& is_dirty) {
  if (force) return {};
  const std::optional<std::vector<std::string>> ids = closed_with(host, window_id);
  if (!ids) return {};
  std::vector<std::string> dirty_ids;
  for (const std::string& id : *ids) {
    if (is_dirty(id)) dirty_ids.push_back(id);
  }
  if (dirty_ids.empty()) return {};
  return std::unexpected(unsaved_refusal(window_id, dirty_ids));
}

std::expected<void, ApiError> guard_close(Host& host, std::string_view window_id, bool force) {
  const std::function<bool(std::string_view)> is_dirty = [&host](std::string_view id) { return dirty(host, id); };
  return guard_close_with(host, window_id, force, is_dirty);
}

}  // namespace orvex_tabs::windows::tabs::ops
