#include "desktop/browser/browser_parity/state.h"

#include <chrono>
#include <memory>

#include "desktop/browser/api.h"
#include "desktop/browser/browser_parity/site.h"
#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/windows/api.h"
#include "desktop/windows/windows.h"
#include "libs/platform/log/log.h"

namespace orvex_browser::browser_parity {

State* parity(Host& host) { return orvex_host::host::state<State>(host); }

State* state_or_log(Host& host) {
  State* state = parity(host);
  if (state == nullptr) ORVEX_LOG_ERROR(kLogTarget, "{}", api::NoParityState::kText);
  return state;
}

void navigated(Host& host, std::string_view window_id, std::string_view url) {
  if (host.app() != nullptr) {
    const std::shared_ptr<orvex_native_views::NativeViews> views = orvex_windows::api::views(host);
    const std::string label = orvex_windows::windows::content_label(window_id);
    if (views != nullptr && views->has(label)) views->gesture_only(label);
  }
  std::string origin = site::origin_of(url);
  State* state = state_or_log(host);
  if (state == nullptr) return;
  std::lock_guard lock(state->origins_mu);
  auto found = state->origins.find(window_id);
  if (found != state->origins.end()) {
    if (found->second.origin != origin) found->second = OriginEntry{std::move(origin), now_ms()};
    return;
  }
  state->origins.emplace(std::string(window_id), OriginEntry{std::move(origin), now_ms()});
}

std::uint64_t origin_since(Host& host, std::string_view window_id) {
  State* state = state_or_log(host);
  if (state == nullptr) return 0;
  std::lock_guard lock(state->origins_mu);
  auto found = state->origins.find(window_id);
  return found == state->origins.end() ? 0 : found->second.since;
}

void forget(Host& host, std::string_view window_id) {
  State* state = parity(host);
  if (state == nullptr) return;
  {
    std::lock_guard lock(state->origins_mu);
    if (auto found = state->origins.find(window_id); found != state->origins.end()) state->origins.erase(found);
  }
  // A closed tab's recording, and the memory of its frames, go with it.
  std::lock_guard lock(state->gif_mu);
  if (auto found = state->recordings.find(window_id); found != state->recordings.end()) {
    for (const GifFrame& frame : found->second.frames) state->recorded_bytes -= frame.png.size();
    state->recordings.erase(found);
  }
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace orvex_browser::browser_parity
