#include "desktop/windows/private_store.h"

#include <memory>
#include <utility>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/urls.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::windows::private_store {

namespace {

// Closes the window from the blocking pool: closing closes the web views and may close the native
// store, which waits for the main thread, and the caller may be the main thread itself.
orvex_engine::Task<void> close_refused(std::shared_ptr<Host> host, std::string id) {
  auto close = [host, id] { (void)close_window(*host, id); };
  co_await orvex_engine::blocking(std::move(close));
}

}  // namespace

std::optional<std::string> key_of(const WindowState& state, std::string_view id) {
  const IdMap<std::string>& keys = state.private_stores;
  if (keys.empty()) return std::nullopt;
  const std::string top = tabs::top_level_id_in(state, id);
  if (auto found = keys.find(top); found != keys.end()) return found->second;
  if (auto found = keys.find(id); found != keys.end()) return found->second;
  return std::nullopt;
}

bool is_private(const WindowState& state, std::string_view id) { return key_of(state, id).has_value(); }

void carry(WindowState& state, std::string_view from, std::string_view to) {
  std::optional<std::string> key = key_of(state, from);
  if (!key) return;
  state.private_stores.insert_or_assign(std::string(to), std::move(*key));
}

std::optional<std::string> orphaned_key(IdMap<std::string>& keys, std::string_view id) {
  auto found = keys.find(id);
  if (found == keys.end()) return std::nullopt;
  std::string key = std::move(found->second);
  keys.erase(found);
  for (const auto& [window, other] : keys) {
    if (other == key) return std::nullopt;  // another window still keeps its pages there
  }
  return key;
}

void note_blocked(WindowState& state, std::string_view id, std::string_view url) {
  std::vector<std::string>& refused = state.refused_downloads[tabs::top_level_id_in(state, id)];
  refused.emplace_back(url);
  if (refused.size() > kRefusedKept) {
    refused.erase(refused.begin(), refused.begin() + static_cast<std::ptrdiff_t>(refused.size() - kRefusedKept));
  }
}

std::optional<std::string> store_of(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  if (!state) return std::nullopt;
  return key_of(*state, id);
}

void release(Host& host, std::string_view id) {
  std::optional<std::string> key;
  {
    auto state = api::win_state(host);
    if (!state) return;
    if (auto found = state->refused_downloads.find(id); found != state->refused_downloads.end()) {
      state->refused_downloads.erase(found);
    }
    key = orphaned_key(state->private_stores, id);
  }
  if (!key || host.app() == nullptr) return;
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (views == nullptr) return;  // no main window: the key is dropped with nothing to close
  (void)views->close_private_store(*key);
}

bool refuse_download(Host& host, std::string_view id, const DownloadEvent& event) {
  const auto* request = std::get_if<DownloadRequest>(&event);
  if (request == nullptr) return true;
  ORVEX_LOG_WARN(kLogTarget, "browser: refused a download in private window {}: {}", id, urls::shown(request->url));
  orvex_json::Object details;
  details.push_back("windowId", orvex_json::Value(std::string(id)));
  details.push_back("url", orvex_json::Value(request->url));
  seams::leaves_arc(host)->trace(host, "windows", "download_blocked", orvex_json::Value(std::move(details)));
  // Without a registry the download is still refused, just not noted (and that is no error).
  auto* registry = orvex_host::host::state<std::shared_ptr<WindowRegistry>>(host);
  if (registry != nullptr && *registry) {
    auto state = (*registry)->lock();
    note_blocked(*state, id, request->url);
  }
  return false;
}

void page_refused(Host& host, std::string_view id, std::optional<std::string> key) {
  if (!key) return;
  ORVEX_LOG_WARN(kLogTarget, "browser: closing private window {}: its page has no store", id);
  std::shared_ptr<Host> held = host.arc();
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (!held || engine == nullptr) {
    // Nothing to close it on apart from the calling thread.
    (void)close_window(host, id);
    return;
  }
  // Detached: the close runs to its end by itself.
  orvex_engine::JoinHandle<void> closing =
      orvex_engine::spawn(*engine, close_refused(std::move(held), std::string(id)));
}

}  // namespace orvex_windows::windows::private_store
