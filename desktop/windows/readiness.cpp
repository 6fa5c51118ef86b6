#include "desktop/windows/readiness.h"

#include <cstdint>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/clock_sleep.h"

namespace orvex_windows::page_capture {

namespace {

using orvex_json::Value;
using orvex_native_views::page_health::State;

std::uint64_t millis_since(orvex_clock::SteadyTime since, orvex_clock::SteadyTime now) {
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

Value readiness(std::string_view tab_id, std::string_view state, std::optional<std::uint64_t> since_ms,
                bool note) {
  orvex_json::Object out;
  out.push_back("tabId", Value(tab_id));
  out.push_back("state", Value(state));
  if (since_ms) out.push_back("sinceMs", Value(*since_ms));
  if (note) out.push_back("note", Value(kLoadingNote));
  return Value(std::move(out));
}

std::optional<PageHealth> health_of(orvex_host::host::Host& host, std::string_view label) {
  const std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  return views ? views->page_health(label) : std::nullopt;
}

bool view_exists(orvex_host::host::Host& host, std::string_view label) {
  if (host.app() == nullptr) return false;
  const std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  return views != nullptr && views->has(label);
}

}  // namespace

std::optional<ShownPage> shown_page(orvex_host::host::Host& host, std::string_view window_id) {
  const std::string top = windows::tabs::top_level_id(host, window_id);
  std::expected<windows::WindowInfo, ApiError> record = windows::find_window(host, top);
  if (!record || !windows::has_content_view(record->kind)) return std::nullopt;
  if (!windows::content_on_screen(host, top)) return std::nullopt;
  const std::vector<std::string> labels = windows::tabs::live::content_labels(host, top);
  if (labels.empty()) return std::nullopt;
  std::string label = labels.back();
  std::string tab_id = label.starts_with(windows::kContentPrefix) ? label.substr(windows::kContentPrefix.size()) : label;
  return ShownPage{std::move(tab_id), std::move(label)};
}

Judgement judge(std::string_view tab_id, bool view_exists, const std::optional<PageHealth>& health,
                std::chrono::nanoseconds waited, orvex_clock::SteadyTime now) {
  if (!view_exists) {
    if (waited < kBuildWait) return NotYet{};
    return ApiError("page_not_ready", std::string(tab_id) + "'s page has not been built after " +
                                          std::to_string(kBuildWait.count()) +
                                          "s, so a capture would show its window's empty frame; it is built when "
                                          "the tab is shown");
  }
  if (!health) {
    if (waited < kSettleWait) return NotYet{};
    return readiness(tab_id, "unknown", std::nullopt, false);
  }
  const std::uint64_t since_ms = millis_since(health->since, now);
  switch (health->state) {
    case State::finished:
      return readiness(tab_id, "loaded", since_ms, false);
    case State::started:
      if (waited < kSettleWait) return NotYet{};
      return readiness(tab_id, "loading", since_ms, true);
    case State::terminated:
      if (waited < kBuildWait) return NotYet{};
      return ApiError("page_not_ready", std::string(tab_id) + "'s WebContent process ended " +
                                            std::to_string(since_ms / 1000) + "s ago (" +
                                            std::to_string(health->ends) +
                                            " time(s) recently) and the page has not loaded again, so it is blank; "
                                            "it is being reloaded");
  }
  return NotYet{};
}

orvex_engine::Task<Result<std::optional<Value>>> page_ready(std::shared_ptr<orvex_host::host::Host> host,
                                                            std::string window_id) {
  const std::optional<ShownPage> page = shown_page(*host, window_id);
  if (!page) co_return std::optional<Value>();
  windows::WindowRegistry* registry = api::win(*host);
  // A page was found through the registry, which once there stays.
  if (registry == nullptr) co_return std::optional<Value>();
  const std::shared_ptr<const orvex_clock::Clock> clock = registry->clock_handle();
  const orvex_clock::SteadyTime first = clock->steady_now();
  for (;;) {
    const orvex_clock::SteadyTime now = clock->steady_now();
    const bool exists = view_exists(*host, page->label);
    const std::optional<PageHealth> health = health_of(*host, page->label);
    Judgement look = judge(page->tab_id, exists, health, now - first, now);
    if (Value* ready = std::get_if<Value>(&look)) co_return std::optional<Value>(std::move(*ready));
    if (ApiError* refused = std::get_if<ApiError>(&look)) co_return std::unexpected(std::move(*refused));
    co_await orvex_engine::sleep_until(*clock, now + kLookEvery);
  }
}

}  // namespace orvex_windows::page_capture
