#include "desktop/windows/agent_page.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/windows/api.h"
#include "desktop/windows/page_scripts/embedded.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/same.h"
#include "libs/platform/json/write.h"

namespace orvex_windows::agent_page {

namespace {

using orvex_json::Value;
using Views = std::shared_ptr<orvex_native_views::NativeViews>;
using ClockHandle = std::shared_ptr<const orvex_clock::Clock>;

constexpr std::chrono::milliseconds kWaitPoll{100};
constexpr std::chrono::milliseconds kActionablePoll{60};

// The page calls' reach into the page: its content web view, the native views evaluating in it
// and the registry's clock for the polls.
struct Page {
  Views views;
  std::string label;
  ClockHandle clock;
};

std::expected<Page, ApiError> page_of(orvex_host::host::Host& host, std::string_view window_id) {
  std::expected<std::string, ApiError> label = quiet_eval::content_webview(host, window_id);
  if (!label) return std::unexpected(std::move(label.error()));
  Views views = api::views(host);
  windows::WindowRegistry* registry = api::win(host);
  // The lookup found the view through these native views and this registry, which once there stay.
  if (views == nullptr) return std::unexpected(ApiError("internal", "no app handle"));
  if (registry == nullptr) return std::unexpected(api::no_registry());
  return Page{std::move(views), std::move(*label), registry->clock_handle()};
}

std::string json_text(const Value& value) { return orvex_json::to_string(value); }

// One quiet evaluation in the page (copies of the script and label go with the task).
orvex_engine::Task<Result<Value>> ask(const Page& page, const std::string& script) {
  return quiet_eval::value(page.views, page.label, script);
}

orvex_engine::Task<Result<Value>> failed(ApiError error) { co_return std::unexpected(std::move(error)); }

orvex_engine::Task<void> nothing() { co_return; }

// Sleeps `step` on the page's clock.
orvex_clock::SteadyTime after(const orvex_clock::Clock& clock, std::chrono::milliseconds step) {
  return clock.steady_now() + step;
}

orvex_engine::Task<Result<Value>> snapshot_in(Page page, std::string script) {
  Result<Value> answer = co_await ask(page, script);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->is_null()) {
    co_return std::unexpected(ApiError("agent_not_ready", "the page's __wmAgent is not present yet (still loading?)"));
  }
  co_return std::move(*answer);
}

orvex_engine::Task<Result<Value>> locate_in(Page page, std::string script) {
  Result<Value> answer = co_await ask(page, script);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (answer->is_null()) co_return std::unexpected(ApiError("target_not_found", "no element matched the target"));
  co_return std::move(*answer);
}

Value matched_at(std::string url) {
  orvex_json::Object out;
  out.push_back("matched", Value(true));
  out.push_back("url", Value(std::move(url)));
  return Value(std::move(out));
}

orvex_engine::Task<Result<Value>> wait_navigation_in(Page page, orvex_clock::SteadyTime deadline) {
  const std::string href(kHrefScript);
  std::optional<std::string> start;
  {
    Result<Value> first = co_await ask(page, href);
    if (first && first->is_string()) start = first->as_string();
  }
  for (;;) {
    Result<Value> now = co_await ask(page, href);
    if (now && now->is_string() && (!start || now->as_string() != *start)) co_return matched_at(now->as_string());
    if (page.clock->steady_now() >= deadline) {
      co_return std::unexpected(ApiError("timeout", "waitFor(navigation) timed out"));
    }
    co_await orvex_engine::sleep_until(*page.clock, after(*page.clock, kWaitPoll));
  }
}

orvex_engine::Task<Result<Value>> wait_condition_in(Page page, std::string script, orvex_clock::SteadyTime deadline) {
  for (;;) {
    Result<Value> answer = co_await ask(page, script);
    if (answer && answer->is_bool() && answer->as_bool()) co_return Value(orvex_json::Object{{"matched", Value(true)}});
    if (page.clock->steady_now() >= deadline) co_return std::unexpected(ApiError("timeout", "waitFor timed out"));
    co_await orvex_engine::sleep_until(*page.clock, after(*page.clock, kWaitPoll));
  }
}

orvex_engine::Task<Result<Value>> actionable_in(Page page, std::string script, orvex_clock::SteadyTime deadline) {
  std::string reason = "not_found";
  std::optional<Value> last_bounds;
  for (;;) {
    Result<Value> answer = co_await ask(page, script);
    if (!answer) {
      reason = "loading";
      last_bounds.reset();
    } else if (answer->is_null()) {
      if (reason != "loading") reason = "agent_not_ready";
      last_bounds.reset();
    } else if (const Value* ok = answer->find("ok"); ok != nullptr && ok->is_bool() && ok->as_bool()) {
      const Value* bounds = answer->find("bounds");
      if (bounds == nullptr) {
        last_bounds.reset();
      } else if (last_bounds && orvex_json::same_json(*last_bounds, *bounds)) {
        co_return std::move(*answer);
      } else {
        last_bounds = *bounds;
      }
    } else {
      const Value* said = answer->find("reason");
      reason = said != nullptr && said->is_string() ? said->as_string() : std::string("not_actionable");
      last_bounds.reset();
    }
    if (page.clock->steady_now() >= deadline) {
      co_return std::unexpected(ApiError("not_actionable", "target not actionable: " + reason));
    }
    co_await orvex_engine::sleep_until(*page.clock, after(*page.clock, kActionablePoll));
  }
}

orvex_engine::Task<void> highlight_in(Page page, std::string script) {
  Result<Value> ignored = co_await ask(page, script);
  (void)ignored;
}

orvex_clock::SteadyTime deadline_after(const Page& page, std::uint64_t timeout_ms) {
  // Far beyond any wait an agent asks for, and safe from overflow.
  constexpr std::uint64_t kLongest = std::uint64_t{1} << 40;
  return page.clock->steady_now() + std::chrono::milliseconds(std::min(timeout_ms, kLongest));
}

}  // namespace

std::string_view page_script() { return orvex_windows::page_scripts::embedded::kAgent; }

std::string snapshot_script(std::uint32_t max) {
  return "return window.__wmAgent ? window.__wmAgent.snapshot({ max: " + std::to_string(max) + " }) : null";
}

std::string locate_script(const Value& target) {
  return "return window.__wmAgent ? window.__wmAgent.resolve(" + json_text(target) + ") : null";
}

std::string wait_script(const Value& condition) {
  return "return window.__wmAgent ? window.__wmAgent.present(" + json_text(condition) + ") : false";
}

std::string check_script(const Value& target) {
  return "return window.__wmAgent ? window.__wmAgent.check(" + json_text(target) + ") : null";
}

std::string highlight_script(std::string_view ref) {
  return "return window.__wmAgent ? window.__wmAgent.highlightRef(" + json_text(Value(ref)) + ") : null";
}

orvex_engine::Task<Result<Value>> browser_snapshot(orvex_host::host::Host& host, std::string_view window_id,
                                                   std::optional<std::uint32_t> max) {
  std::expected<Page, ApiError> page = page_of(host, window_id);
  if (!page) return failed(std::move(page.error()));
  return snapshot_in(std::move(*page), snapshot_script(max.value_or(kDefaultMax)));
}

orvex_engine::Task<Result<Value>> browser_locate(orvex_host::host::Host& host, std::string_view window_id,
                                                 Value target) {
  std::expected<Page, ApiError> page = page_of(host, window_id);
  if (!page) return failed(std::move(page.error()));
  return locate_in(std::move(*page), locate_script(target));
}

orvex_engine::Task<Result<Value>> browser_wait_for(orvex_host::host::Host& host, std::string_view window_id,
                                                   Value condition, std::uint64_t timeout_ms) {
  std::expected<Page, ApiError> page = page_of(host, window_id);
  if (!page) return failed(std::move(page.error()));
  const orvex_clock::SteadyTime deadline = deadline_after(*page, timeout_ms);
  // A navigation wait is the host's own: whatever the key holds, the page's address must change.
  if (condition.is_object() && condition.as_object().contains("navigation")) {
    return wait_navigation_in(std::move(*page), deadline);
  }
  return wait_condition_in(std::move(*page), wait_script(condition), deadline);
}

orvex_engine::Task<Result<Value>> browser_await_actionable(orvex_host::host::Host& host, std::string_view window_id,
                                                           Value target, std::uint64_t timeout_ms) {
  std::expected<Page, ApiError> page = page_of(host, window_id);
  if (!page) return failed(std::move(page.error()));
  const orvex_clock::SteadyTime deadline = deadline_after(*page, timeout_ms);
  return actionable_in(std::move(*page), check_script(target), deadline);
}

orvex_engine::Task<void> browser_highlight(orvex_host::host::Host& host, std::string_view window_id, std::string ref) {
  std::expected<Page, ApiError> page = page_of(host, window_id);
  if (!page) return nothing();
  return highlight_in(std::move(*page), highlight_script(ref));
}

std::expected<ClickPoint, ApiError> click_point(const Value& answer) {
  const Value* point = answer.find("point");
  if (point == nullptr) return std::unexpected(ApiError("internal", "resolve returned no click point"));
  const Value* x = point->find("x");
  const Value* y = point->find("y");
  std::optional<double> px = x != nullptr ? x->to_f64() : std::nullopt;
  std::optional<double> py = y != nullptr ? y->to_f64() : std::nullopt;
  if (!px || !py) return std::unexpected(ApiError("internal", "resolve point missing x/y"));
  return ClickPoint{*px, *py};
}

orvex_engine::Task<Result<Value>> snapshot_command(orvex_host::host::Host& host,
                                                   orvex_wm_types::args::browser::SnapshotArgs args) {
  return browser_snapshot(host, args.window_id, args.max);
}

orvex_engine::Task<Result<Value>> locate_command(orvex_host::host::Host& host,
                                                 orvex_wm_types::args::browser::LocateArgs args) {
  return browser_locate(host, args.window_id, std::move(args.target));
}

orvex_engine::Task<Result<Value>> wait_for_command(orvex_host::host::Host& host,
                                                   orvex_wm_types::args::browser::WaitForArgs args) {
  return browser_wait_for(host, args.window_id, std::move(args.cond), args.timeout_ms);
}

}  // namespace orvex_windows::agent_page
