#include "desktop/tabs/reach.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/tabs/capture.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/offscreen.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/strips.h"
#include "desktop/windows/api.h"
#include "desktop/windows/screenshot.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_tabs::windows::tabs::reach {

namespace {
namespace wapi = orvex_windows::api;
namespace registry = orvex_windows::windows;
using orvex_json::Value;
using namespace std::string_view_literals;

// The commands that act on a window's page or picture, in byte order.
constexpr std::array kReached = {
    "browser.click"sv,   "browser.comment"sv, "browser.eval"sv,    "browser.history"sv, "browser.locate"sv,
    "browser.navigate"sv, "browser.reload"sv, "browser.snapshot"sv, "browser.type"sv,   "browser.waitFor"sv,
    "input.chord"sv,     "input.click"sv,     "input.down"sv,      "input.drag"sv,      "input.key"sv,
    "input.move"sv,      "input.scroll"sv,    "input.type"sv,      "input.up"sv,        "window.capture"sv,
};
static_assert(orvex_text::strictly_sorted(kReached));

// The settle after a tab is shown for real input.
constexpr std::chrono::milliseconds kSwitchSettle{50};

const std::string* text_at(const Value& args, std::string_view key) {
  return args.is_object() ? args.string_at(key) : nullptr;
}

// The seam tests of the dispatcher's frame put in place; empty in the program. `any` is read by
// every command without the lock.
struct Installed {
  std::atomic<bool> any{false};
  std::mutex mu;
  testing::PrepareFn prepare;
  testing::RestoreFn restore;
};

Installed& installed() {
  static Installed seam;
  return seam;
}

testing::PrepareFn installed_prepare() {
  if (!installed().any.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(installed().mu);
  return installed().prepare;
}

orvex_engine::Task<Outcome> prepare_tab(Host& host, Caller caller, std::string command, Value& args);

}  // namespace

bool reaches(std::string_view command) noexcept { return orvex_text::find_sorted(kReached, command) != nullptr; }

bool prepares(std::string_view command) noexcept {
  return installed().any.load(std::memory_order_acquire) || reaches(command);
}

orvex_engine::Task<Outcome> prepare(Host& host, std::string_view command, const Caller& caller, Value& args) {
  if (const testing::PrepareFn fake = installed_prepare()) return fake(host, command, caller, args);
  return prepare_tab(host, caller, std::string(command), args);
}

DispatchResult report(DispatchResult result, const std::optional<std::string>& note) {
  if (!note || !result || !result->is_object()) return result;
  result->as_object().set("tabId", Value(*note));
  return result;
}

std::expected<std::optional<std::string>, ApiError> resolve(Host& host, std::string_view command, Value& args) {
  if (!reaches(command)) return std::nullopt;
  const std::string* named = text_at(args, "windowId");
  if (named == nullptr) return std::nullopt;
  std::string target;
  {
    auto state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    const WindowInfo* holder = host_of(*state, *named);
    if (holder == nullptr || holder->tabs.size() < 2) return std::nullopt;
    target = content_target(*state, *named);
  }
  args.as_object().set("windowId", Value(target));
  return target;
}

namespace {

orvex_engine::Task<Outcome> prepare_tab(Host& host, Caller caller, std::string command, Value& args) {
  std::expected<std::optional<std::string>, ApiError> resolved = resolve(host, command, args);
  if (!resolved) co_return Outcome(std::move(resolved).error());
  if (!*resolved || offscreen::is_on_screen(host, **resolved)) co_return Proceed{std::move(*resolved), std::nullopt};
  const std::string tab = **resolved;

  if (command == "window.capture") {
    std::optional<std::string> path;
    if (const std::string* named = text_at(args, "path")) {
      // A path the caller may not write is refused before the person is asked anything.
      auto checked = orvex_windows::screenshot::checked_path(host, caller, *named);
      if (!checked) co_return Outcome(std::move(checked).error());
      path = *named;
    }
    orvex_engine::Task<std::expected<void, ApiError>> asking = offscreen::ask(host, caller, tab, offscreen::Action::Capture);
    std::expected<void, ApiError> allowed = co_await std::move(asking);
    if (!allowed) co_return Outcome(std::move(allowed).error());
    orvex_engine::Task<std::expected<capture::Shot, ApiError>> shooting = capture::shoot(host, tab, std::nullopt);
    std::expected<capture::Shot, ApiError> shot = co_await std::move(shooting);
    if (!shot) co_return Outcome(std::move(shot).error());
    auto written = orvex_windows::screenshot::write_png(host, caller, std::move(path), "orvex-desktop-" + tab + "-", shot->png);
    if (!written) co_return Outcome(std::move(written).error());
    orvex_json::Object answer;
    answer.push_back("path", Value(orvex_json::lossy_utf8(*written)));
    answer.push_back("width", Value(shot->width));
    answer.push_back("height", Value(shot->height));
    co_return Answered{Value(std::move(answer)), tab};
  }

  if (command.starts_with("input.")) {
    if (seams::leaves(host)->input_is_hard(host, args)) {
      orvex_engine::Task<std::expected<void, ApiError>> asking = offscreen::ask(host, caller, tab, offscreen::Action::Switch);
      std::expected<void, ApiError> allowed = co_await std::move(asking);
      if (!allowed) co_return Outcome(std::move(allowed).error());
      std::optional<std::string> previous;
      std::shared_ptr<const orvex_clock::Clock> clock;
      {
        auto state = wapi::win_state(host);
        if (!state) co_return Outcome(wapi::no_registry());
        if (const WindowInfo* holder = host_of(*state, tab)) previous = active_tab_of(*holder);
      }
      if (registry::WindowRegistry* r = wapi::win(host)) clock = r->clock_handle();
      if (previous && *previous != tab) {
        auto shown = ops::activate(host, tab);
        if (!shown) co_return Outcome(std::move(shown).error());
        orvex_engine::Task<std::expected<void, ApiError>> loading = offscreen::ensure_page(host, tab);
        std::expected<void, ApiError> loaded = co_await std::move(loading);
        if (!loaded) co_return Outcome(std::move(loaded).error());
        if (clock) co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kSwitchSettle);
      } else {
        previous.reset();
      }
      const Value* restore = args.is_object() ? args.find("restore") : nullptr;
      const bool restoring = restore != nullptr && *restore == Value(true);
      co_return Proceed{tab, restoring ? std::move(previous) : std::nullopt};
    }
    orvex_engine::Task<std::expected<void, ApiError>> asking = offscreen::ask(host, caller, tab, offscreen::Action::Input);
    std::expected<void, ApiError> allowed = co_await std::move(asking);
    if (!allowed) co_return Outcome(std::move(allowed).error());
    orvex_engine::Task<std::expected<void, ApiError>> loading = offscreen::ensure_page(host, tab);
    std::expected<void, ApiError> loaded = co_await std::move(loading);
    if (!loaded) co_return Outcome(std::move(loaded).error());
    co_return Proceed{tab, std::nullopt};
  }

  // A page command acts through the page: no question, only a page to act on.
  if (!live::is_live(host, tab)) {
    orvex_engine::Task<std::expected<void, ApiError>> loading = offscreen::ensure_page(host, tab);
    std::expected<void, ApiError> loaded = co_await std::move(loading);
    if (!loaded) co_return Outcome(std::move(loaded).error());
  }
  co_return Proceed{tab, std::nullopt};
}

}  // namespace

namespace testing {

ScopedSeam::ScopedSeam(PrepareFn prepare, RestoreFn restore) {
  std::lock_guard lock(installed().mu);
  previous_prepare_ = std::exchange(installed().prepare, std::move(prepare));
  previous_restore_ = std::exchange(installed().restore, std::move(restore));
  previous_installed_ = installed().any.exchange(true, std::memory_order_acq_rel);
}

ScopedSeam::~ScopedSeam() {
  std::lock_guard lock(installed().mu);
  installed().prepare = std::move(previous_prepare_);
  installed().restore = std::move(previous_restore_);
  installed().any.store(previous_installed_, std::memory_order_release);
}

RestoreFn installed_restore() {
  if (!installed().any.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(installed().mu);
  return installed().restore;
}

}  // namespace testing

}  // namespace orvex_tabs::windows::tabs::reach
