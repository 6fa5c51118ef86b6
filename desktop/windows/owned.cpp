#include "desktop/windows/owned.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <mutex>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/windows/api.h"
#include "desktop/windows/private_window.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/text/white_space.h"

namespace orvex_windows::opening {

namespace {

namespace code = orvex_wm_types::error::code;

}  // namespace

std::optional<std::string> owner_of(Host& host, std::string_view window_id) {
  windows::WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return std::nullopt;
  std::string top;
  {
    auto state = registry->lock();
    top = windows::tabs::top_level_id_in(*state, window_id);
  }
  const std::lock_guard lock(registry->owners_lock());
  for (const auto& [owner, owned] : registry->owners()) {
    if (owned.contains(top) || owned.contains(window_id)) return owner;
  }
  return std::nullopt;
}

std::vector<std::string> owned_by(Host& host, std::string_view owner) {
  windows::WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return {};
  std::vector<std::string> ids;
  {
    const std::lock_guard lock(registry->owners_lock());
    const auto at = registry->owners().find(owner);
    if (at == registry->owners().end()) return {};
    ids.assign(at->second.begin(), at->second.end());
  }
  std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
    return owned_browser::owned_order_key(a) < owned_browser::owned_order_key(b);
  });
  return ids;
}

void share_owner(Host& host, std::string_view window_id, std::string_view new_window_id) {
  const std::optional<std::string> owner = owner_of(host, window_id);
  if (!owner) return;
  if (!record_owner(host, *owner, new_window_id)) return;
  // The record says who owns the window too (the UI and the saved session read it there).
  auto state = api::win_state(host);
  if (!state) return;
  if (windows::WindowInfo* record = state->find(new_window_id); record != nullptr && !record->owner) {
    record->owner = *owner;
  }
}

bool app_owns_browser(Host& host, std::string_view app_window_id, std::string_view browser_window_id) {
  const std::optional<std::string> owner = owner_of(host, browser_window_id);
  return owner && *owner == app_window_id;
}

bool app_browser_views_open(Host& host, std::string_view app_window_id) {
  windows::WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return false;
  const std::lock_guard lock(registry->owners_lock());
  const auto at = registry->owners().find(app_window_id);
  return at != registry->owners().end() && !at->second.empty();
}

std::expected<std::string, ApiError> open_browser_for_app(Host& host, std::string_view app_window_id,
                                                          std::optional<std::string> url) {
  OpenOptions options;
  options.owner = std::string(app_window_id);
  auto opened = open_with(host, WindowKind::Browser, std::move(url), std::move(options));
  if (!opened) return std::unexpected(std::move(opened.error()));
  return window_ref_of(*opened).as_object().find("id")->as_string();
}

namespace owned_browser {

std::uint64_t owned_order_key(std::string_view id) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  const std::size_t digits_from = id.find_first_not_of('p');
  if (digits_from == std::string_view::npos) return kLast;
  std::string_view rest = id.substr(digits_from);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  // from_chars takes no sign of its own, so "+-1" or "++1" is refused here.
  if (rest.empty() || rest.front() < '0' || rest.front() > '9') return kLast;
  std::uint64_t key = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), key);
  if (error != std::errc() || end != rest.data() + rest.size()) return kLast;
  return key;
}

std::expected<orvex_json::Value, ApiError> open_owned_browser(Host& host, std::string_view owner,
                                                              std::optional<std::string> url, OwnedRequest request) {
  if (orvex_text::trim(owner).empty()) return std::unexpected(ApiError(code::invalid_args, kNeedsOwner));

  std::optional<std::string> workspace;
  if (!request.workspace) {
    if (auto active = seams::leaves_arc(host)->active_or_default_workspace(host)) workspace = std::move(active->id);
  } else {
    const std::vector<orvex_desktop_model::Workspace> known = seams::leaves_arc(host)->workspaces(host);
    const bool exists = std::any_of(known.begin(), known.end(), [&](const orvex_desktop_model::Workspace& w) {
      return w.id == *request.workspace;
    });
    if (!exists) {
      return std::unexpected(
          ApiError(kNoWorkspaceCode, "there is no workspace " + *request.workspace + " to open the window in"));
    }
    workspace = std::move(request.workspace);
  }

  OpenOptions options;
  options.workspace = workspace;
  options.owner = std::string(owner);
  options.quiet = !request.activate;
  auto opened = request.is_private ? private_window::open(host, std::move(url), std::move(options))
                                   : open_with(host, WindowKind::Browser, std::move(url), std::move(options));
  if (!opened) return std::unexpected(std::move(opened.error()));

  orvex_json::Object answer;
  if (orvex_json::Object* object = opened->if_object()) answer = std::move(*object);
  answer.set("owner", orvex_json::Value(std::string(owner)));
  answer.set("workspace", workspace ? orvex_json::Value(*workspace) : orvex_json::Value());
  answer.set("private", orvex_json::Value(request.is_private));
  return orvex_json::Value(std::move(answer));
}

}  // namespace owned_browser

}  // namespace orvex_windows::opening
