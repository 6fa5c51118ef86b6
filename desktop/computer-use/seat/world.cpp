#include "desktop/computer-use/seat/world.h"

#include <cstdlib>
#include <utility>

#include "desktop/computer-use/input/light.h"
#include "desktop/computer-use/seat/page_scripts.h"
#include "desktop/host/host.h"
#include "desktop/windows/agent_page.h"
#include "desktop/windows/api.h"
#include "desktop/windows/driven.h"
#include "desktop/windows/parity_page.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/log/log.h"

namespace orvex_computer_use::seat::world {
namespace {

namespace sp = orvex_native_views::seat_page;
namespace throttle = orvex_host::keep_awake::webview;
using orvex_desktop_model::WindowKind;

inline constexpr std::string_view kLogTarget = "orvex_computer_use::seat::world";

std::string str(std::string_view s) { return std::string(s); }

ApiError window_gone(std::string_view target) {
  return ApiError("lease_ended", "window_closed: window " + str(target) + " is gone");
}

ApiError no_world() {
  return ApiError("unsupported_target", "this WebKit cannot give the page a seat world, so a seat cannot drive it");
}

ApiError not_prepared() {
  return ApiError("unsupported_target", "the page's webview could not be prepared for a seat");
}

ApiError no_gesture_eval() {
  return ApiError(std::string(orvex_windows::quiet_eval::kUnavailableCode),
                  "this WebKit cannot run a seat's script without a user gesture, so seat input is refused rather "
                  "than delivered as if the person had acted");
}

std::mutex& prepared_mu() {
  static std::mutex mu;
  return mu;
}
std::optional<PreparedMap>& prepared_map() {
  static std::optional<PreparedMap> map;
  return map;
}

std::shared_ptr<SeatViews> seat_views(orvex_host::host::Host& host) {
  NativeSeat* native = orvex_host::host::state<NativeSeat>(host);
  return native != nullptr ? native->views : nullptr;
}

orvex_clock::SteadyTime after(const orvex_clock::Clock& clock, std::chrono::nanoseconds span) {
  return clock.steady_now() + span;
}

// The page's evaluation as a child of the dialog watch.
orvex_engine::Task<orvex_native_views::EvalAnswer> evaluate(std::shared_ptr<orvex_native_views::NativeViews> views,
                                                            std::string label, std::string body,
                                                            orvex_native_views::Gesture gesture) {
  co_return co_await views->evaluate(std::move(label), std::move(body), str(kWorld), gesture);
}

}  // namespace

PreparedGuard prepared() { return PreparedGuard(prepared_mu(), prepared_map()); }

std::string_view seat_script() {
  std::optional<std::string_view> found = page_scripts::embedded_file("seat.js");
  if (!found) {
    ORVEX_LOG_ERROR(kLogTarget, "the seat page script is not in this build");
    std::abort();
  }
  return *found;
}

std::string seat_world_source() {
  std::string out = "window.__orvexSeatWorld = true;\n";
  out += orvex_windows::agent_page::page_script();
  out += "\n;";
  out += orvex_windows::parity_page::page_script();
  out += "\n;";
  out += seat_script();
  out += "\n";
  return out;
}

std::string install_js() {
  return "return (() => { if (!window.__orvexSeat) { " + seat_world_source() +
         " \n} return window.__orvexSeat ? window.__orvexSeat.state() : null; })();";
}

bool takes_content(WindowKind kind) { return orvex_computer_use::input::light::has_page(kind); }

Result<std::string> tab_of(orvex_host::host::Host& host, const lease::Lease& lease,
                           const std::optional<std::string>& tab) {
  if (!tab) return orvex_windows::windows::tabs::content_target_of(host, lease.window_id);
  if (orvex_windows::windows::tabs::top_level_id(host, *tab) == lease.window_id) return *tab;
  return std::unexpected(ApiError(
      "not_leased", *tab + " is not a tab of window " + lease.window_id + ", which lease " + lease.id + " covers"));
}

std::vector<std::string> labels_of(orvex_host::host::Host& host, std::string_view window) {
  std::vector<std::string> out = {orvex_windows::windows::frame_label(window),
                                  orvex_windows::windows::content_label(window)};
  if (auto info = orvex_windows::windows::find_window(host, window)) {
    for (const std::string& tab : info->tabs) out.push_back(orvex_windows::windows::content_label(tab));
  }
  return out;
}

orvex_engine::Task<Result<Page>> page(orvex_host::host::Host& host, lease::Lease lease,
                                      std::optional<std::string> tab) {
  Result<std::string> target = tab_of(host, lease, tab);
  if (!target) co_return std::unexpected(target.error());
  auto info = orvex_windows::windows::find_window(host, *target);
  if (!info) co_return std::unexpected(window_gone(*target));
  Page out;
  out.target = *target;
  out.content = takes_content(info->kind);

  // The web view, waiting out a window that is still being built.
  std::shared_ptr<const orvex_clock::Clock> clock = lease::shared_book().clock();
  const std::uint64_t started = lease::now_ms();
  for (;;) {
    std::expected<std::string, ApiError> label = out.content
                                                     ? orvex_windows::quiet_eval::content_webview(host, out.target)
                                                     : orvex_windows::quiet_eval::frame_webview(host, out.target);
    if (label) {
      out.label = std::move(*label);
      break;
    }
    if (label.error().code != "not_ready") co_return std::unexpected(window_gone(out.target));
    if (lease::now_ms() - started >= kBuildLimitMs) {
      co_return std::unexpected(ApiError("window_not_built", "window " + out.target + " did not come up within 10 s"));
    }
    co_await orvex_engine::sleep_until(*clock, after(*clock, kBuildPoll));
  }
  out.views = orvex_windows::api::views(host);
  out.seat = seat_views(host);

  std::optional<std::uint64_t> identity =
      co_await on_main<std::uint64_t>(out.seat, out.label, [](SeatViews&, std::uint64_t view) { return view; });
  out.identity = identity.value_or(0);
  if (out.identity != 0 && prepared()->contains(out.identity)) co_return out;

  // The world's script, once per web view.
  const std::string source = seat_world_source();
  if (source.find('\0') != std::string::npos) co_return std::unexpected(no_world());
  std::optional<orvex_native_views::UserScript> added = co_await on_main<orvex_native_views::UserScript>(
      out.seat, out.label, [source](SeatViews& views, std::uint64_t view) {
        if (view == 0) return orvex_native_views::UserScript::Failed;
        return views.add_user_script(view, kWorld, source);
      });
  if (!added || *added == orvex_native_views::UserScript::Failed) co_return std::unexpected(no_world());

  // The native seat page, and the page kept running while hidden: what unthrottling took, or none
  // when the page could not be prepared.
  std::optional<std::optional<throttle::Throttle>> prep = co_await on_main<std::optional<throttle::Throttle>>(
      out.seat, out.label,
      [window = lease.window_id](SeatViews& views, std::uint64_t view) -> std::optional<throttle::Throttle> {
        if (view == 0) return std::nullopt;
        if (prepared()->contains(view)) return throttle::Throttle{};
        if (!views.prepare(view)) return std::nullopt;
        // WebKitGTK has no occlusion-detection or inactive-scheduling switch: its views answer no
        // controls, so nothing is taken here and nothing is put back when the page is let go.
        throttle::Throttle record = throttle::unthrottle_view(views.throttle(view));
        prepared()->insert_or_assign(view, Prepared{window, record});
        return record;
      });
  if (!prep || !*prep) co_return std::unexpected(not_prepared());
  if (std::vector<std::string_view> took = (*prep)->took(); !took.empty()) {
    std::string what;
    for (std::string_view part : took) {
      if (!what.empty()) what += ", ";
      what += part;
    }
    ORVEX_LOG_INFO(kLogTarget, "seat: prepared window {}'s webview ({})", lease.window_id, what);
  }
  co_return out;
}

orvex_engine::Task<Result<Ran>> eval(Page page, std::string body, orvex_native_views::Gesture gesture) {
  orvex_windows::driven::mark(page.target);
  auto parked = [&page]() -> std::optional<sp::Dialog> {
    if (!page.seat || page.identity == 0) return std::nullopt;
    return page.seat->parked(page.identity);
  };
  if (std::optional<sp::Dialog> dialog = parked()) co_return Ran(std::move(*dialog));
  if (!page.views) co_return std::unexpected(no_gesture_eval());

  std::shared_ptr<const orvex_clock::Clock> clock = lease::shared_book().clock();
  orvex_engine::Race<orvex_native_views::EvalAnswer> race(*clock);
  race.add(evaluate(page.views, page.label, std::move(body), gesture));
  for (;;) {
    auto got = co_await race.next(after(*clock, kDialogPoll));
    if (got) {
      orvex_native_views::EvalAnswer answer = std::move(got->value);
      if (!answer) co_return std::unexpected(no_gesture_eval());
      if (!*answer) co_return std::unexpected(answer->error());
      co_return Ran(std::move(**answer));
    }
    if (got.error() == orvex_engine::RaceEnd::empty) co_return std::unexpected(no_gesture_eval());
    // A page blocked in a dialog never finishes the script: the dialog is the answer.
    if (std::optional<sp::Dialog> dialog = parked()) co_return Ran(std::move(*dialog));
  }
}

void let_go(orvex_host::host::Host& host, std::string_view window, lease::EndReason reason) {
  // Every web view prepared for the window goes, whatever unthrottling took from it.
  auto table = std::make_shared<std::pair<std::mutex, std::map<std::uint64_t, throttle::Throttle>>>();
  {
    PreparedGuard guard = prepared();
    for (auto it = guard->begin(); it != guard->end();) {
      if (it->second.window == window) {
        table->second.emplace(it->first, std::move(it->second.throttle));
        it = guard->erase(it);
      } else {
        ++it;
      }
    }
  }
  if (table->second.empty() || host.app() == nullptr) return;
  std::shared_ptr<SeatViews> views = seat_views(host);
  if (!views) return;
  const bool to_person = reason == lease::EndReason::preempted_by_person;
  for (std::string& label : labels_of(host, window)) {
    views->post([views, table, to_person, label = std::move(label)] {
      const std::uint64_t view = views->identity(label);
      if (view == 0) return;
      std::optional<throttle::Throttle> record;
      {
        std::lock_guard lock(table->first);
        auto found = table->second.find(view);
        if (found == table->second.end()) return;
        record = std::move(found->second);
        table->second.erase(found);
      }
      if (views->parked(view)) {
        if (to_person)
          views->hand_to_person(view);
        else
          views->answer(view, sp::Answer::dismiss());
      }
      views->release(view);
      throttle::restore_view(views->throttle(view), *record);
    });
  }
  // Web views no label reaches any more (a tab closed while leased): answered and unseated.
  views->post([views, table] {
    std::map<std::uint64_t, throttle::Throttle> left;
    {
      std::lock_guard lock(table->first);
      left.swap(table->second);
    }
    for (const auto& [view, record] : left) {
      views->answer(view, sp::Answer::dismiss());
      views->unseat(view);
    }
  });
}

}  // namespace orvex_computer_use::seat::world
