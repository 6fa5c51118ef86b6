#include "desktop/computer-use/input/light.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "desktop/computer-use/input/cursor.h"
#include "desktop/computer-use/input/guard.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/windows/api.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/script_eval.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/clock_sleep.h"

namespace orvex_computer_use::input::light {
namespace {

using orvex_json::Object;
using orvex_json::Value;

// NEGOTIATED: per window, whether the dom injector is the one to use. A closed window's entry is
// dropped (`forget_window`).
std::mutex NEGOTIATED_MU;
std::map<std::string, bool, std::less<>> NEGOTIATED;  // guarded by NEGOTIATED_MU

// The probe is read until 600 ms of pauses have passed. Posted events usually reach the page
// within a few milliseconds, so the first pauses are short (1, 2, 4, 8 ms) and the rest 15 ms: a
// click whose events miss the first read does not wait 15 ms for the second. Posted events can
// take longer than a tenth of a second to reach a page on a loaded machine; a rung given up while
// they are still on their way lets the dom rung click as well, and the page gets the click twice.
// Only a window whose events never land pays the whole wait, once: it is remembered as a dom
// window.
constexpr std::chrono::milliseconds kProbeFirstPause{1};
constexpr std::chrono::milliseconds kProbePause{15};
constexpr std::chrono::milliseconds kProbeWait{600};

// The probe's read, in parentheses: the evaluation's envelope takes a script's last expression as
// its value only where it can place a return before it, and it cannot before a bare `a || {...}`
// (the page would answer null and the probe never land).
constexpr std::string_view kProbeRead = "(window.__wmProbe || {landed:false,trusted:false})";

ApiError needs_hard() {
  return ApiError("needs_hard", "no light injector delivered a trusted event here; retry with mode:\"hard\"");
}

// The probe's event for an action: the first event the local pointer posts that the page sees for
// it. An action outside the four posts only a move, so it waits for the move (a press would never
// come, and the window would be taken for one where postToPid cannot land).
std::string_view probe_event(std::string_view action) {
  if (action == "up") return "mouseup";
  if (action == "down" || action == "click") return "mousedown";
  return "mousemove";
}

std::string probe_js(std::string_view event) {
  return "(() => { const T=" + page_scripts::json_text(event) + ";\n" + std::string(page_scripts::script("probe.js"));
}

// The count as the scripts and the local pointer take it: 1 to 3.
int clamp_count(std::int64_t count) { return static_cast<int>(std::clamp<std::int64_t>(count, 1, 3)); }

bool true_at(const Value& v, std::string_view key) {
  const Value* found = v.find(key);
  return found != nullptr && found->is_bool() && found->as_bool();
}

Value dom_answer(bool frame, Value hit) {
  return Value(Object{{"ok", true},
                      {"light", true},
                      {"injector", "dom"},
                      {"trusted", false},
                      {"layer", frame ? "frame" : "content"},
                      {"hit", std::move(hit)}});
}

orvex_engine::Task<Answer> failed(ApiError error) { co_return std::unexpected(std::move(error)); }

// How the postToPid rung ended.
enum class PidOutcome : std::uint8_t { skipped, failed, landed };
struct PidTry {
  PidOutcome outcome = PidOutcome::skipped;
  bool trusted = false;
};

// The postToPid rung: screen point and guard (a refusal skips the rung), probe, post, then reads
// of the probe until it lands or `kProbeWait` has passed in pauses. Only a probe that cannot be
// installed is an error.
orvex_engine::Task<std::expected<PidTry, ApiError>> try_post_to_pid(Host& host, std::string window_id,
                                                                    std::string action, std::string button, int count,
                                                                    Point at, bool frame) {
  const std::expected<Resolved, ApiError> resolved = input::resolve(host, window_id, at.x, at.y);
  if (!resolved) co_return PidTry{};
  if (!guard::hard_point(host, resolved->screen)) co_return PidTry{};
  const std::expected<Value, ApiError> installed =
      co_await eval_in(host, window_id, probe_js(probe_event(action)), frame);
  if (!installed) co_return std::unexpected(installed.error());
  platform::RealInput& real = platform::real_input(host);
  const std::shared_ptr<platform::LocalPointer> pointer = real.local_pointer();
  if (!platform::pointer_pid(*pointer, action, button, count, resolved->screen)) {
    co_return PidTry{PidOutcome::failed, false};
  }
  const orvex_clock::Clock& clock = real.clock();
  std::chrono::milliseconds pause = kProbeFirstPause;
  for (std::chrono::milliseconds waited{0}; waited < kProbeWait;) {
    std::expected<Value, ApiError> probe = co_await eval_in(host, window_id, std::string(kProbeRead), frame);
    if (probe) {
      const Value seen = value_of(std::move(*probe));
      if (true_at(seen, "landed")) co_return PidTry{PidOutcome::landed, true_at(seen, "trusted")};
    }
    co_await orvex_engine::sleep_until(clock, clock.steady_now() + pause);
    waited += pause;
    pause = std::min(pause * 2, kProbePause);
  }
  co_return PidTry{PidOutcome::failed, false};
}

}  // namespace

std::vector<Rungs::Rung> Rungs::injectors(bool dom_only, std::string_view window_id) {
  if (dom_only || negotiated(window_id).value_or(false)) return {Dom};
  return {PostToPid, Dom};
}

void remember(std::string_view window_id, bool dom) {
  const std::lock_guard lock(NEGOTIATED_MU);
  NEGOTIATED.insert_or_assign(std::string(window_id), dom);
}

std::optional<bool> negotiated(std::string_view window_id) {
  const std::lock_guard lock(NEGOTIATED_MU);
  auto found = NEGOTIATED.find(window_id);
  if (found == NEGOTIATED.end()) return std::nullopt;
  return found->second;
}

void forget_window(std::string_view window_id) {
  {
    const std::lock_guard lock(NEGOTIATED_MU);
    if (auto found = NEGOTIATED.find(window_id); found != NEGOTIATED.end()) NEGOTIATED.erase(found);
  }
  forget_layer(window_id);
}

void reset_negotiated_for_tests() {
  const std::lock_guard lock(NEGOTIATED_MU);
  NEGOTIATED.clear();
}

std::string pointer_js(std::string_view action, std::string_view button, std::int64_t count, Point at) {
  const int b = dom_button(button);
  // The held-buttons mask and the event that ends a click, by the DOM button.
  const int mask = b == 1 ? 4 : b == 2 ? 2 : 1;
  const std::string_view ends_in = b == 1 ? "auxclick" : b == 2 ? "contextmenu" : "click";
  std::string head = "(() => { const X=" + page_scripts::plain(at.x) + ", Y=" + page_scripts::plain(at.y) +
                     ", A=" + page_scripts::json_text(action) + ", B=" + std::to_string(b) +
                     ", M=" + std::to_string(mask) + ", N=" + std::to_string(clamp_count(count)) +
                     ", C=" + page_scripts::json_text(ends_in) + ";\n";
  head += page_scripts::deep_at();
  head += '\n';
  head += page_scripts::script("pointer.js");
  return head;
}

orvex_engine::Task<Answer> pointer_through(Host& host, std::string window_id, std::string action,
                                           std::string button, std::int64_t count, Point at, bool require_trusted,
                                           bool dom_only) {
  const std::expected<orvex_windows::windows::WindowInfo, ApiError> found =
      orvex_windows::windows::find_window(host, window_id);
  if (!found) co_return std::unexpected(found.error());
  if (!has_page(found->kind)) co_return std::unexpected(refuse_surface(window_id, found->kind, "pointer"));
  if (auto on = ensure_on_window(host, window_id, at.x, at.y); !on) co_return std::unexpected(on.error());

  const LayerPoint layered = layer_at(host, window_id, at.x, at.y);
  if (action != "move") remember_layer(window_id, layered.frame);
  const std::optional<Point> canvas = overlay_canvas(host, window_id, at.x, at.y);

  // Whether the postToPid rung was passed over because the point cannot take real pointer events
  // (off the page, a covered or sliding window): that says nothing of the window's injector.
  bool pid_skipped = false;
  for (const Rungs::Rung rung : Rungs::injectors(dom_only, window_id)) {
    if (rung == Rungs::PostToPid) {
      const std::expected<PidTry, ApiError> tried =
          co_await try_post_to_pid(host, window_id, action, button, clamp_count(count), at, layered.frame);
      if (!tried) co_return std::unexpected(tried.error());
      if (tried->outcome == PidOutcome::skipped) {
        pid_skipped = true;
        continue;
      }
      if (tried->outcome == PidOutcome::failed || (require_trusted && !tried->trusted)) {
        remember(window_id, true);
        continue;
      }
      remember(window_id, false);
      emit_cursor(host, action, canvas, window_id, std::nullopt);
      co_return Value(
          Object{{"ok", true}, {"light", true}, {"injector", "postToPid"}, {"trusted", tried->trusted}});
    }
    // The dom rung: synthesised events are never trusted.
    if (require_trusted) break;
    std::expected<Value, ApiError> ran =
        co_await eval_in(host, window_id, pointer_js(action, button, count, layered.at), layered.frame);
    if (!ran) co_return std::unexpected(ran.error());
    if (!dom_only && !pid_skipped) remember(window_id, true);
    emit_cursor(host, action, canvas, window_id, std::nullopt);
    co_return dom_answer(layered.frame, value_of(std::move(*ran)));
  }
  co_return std::unexpected(needs_hard());
}

orvex_engine::Task<Answer> pointer(Host& host, std::string window_id, std::string action, std::string button,
                                   std::int64_t count, Point at, bool require_trusted) {
  return pointer_through(host, std::move(window_id), std::move(action), std::move(button), count, at,
                         require_trusted, false);
}

orvex_engine::Task<Answer> seat_pointer(Host& host, std::string window_id, std::string action, std::string button,
                                        std::int64_t count, Point at) {
  return pointer_through(host, std::move(window_id), std::move(action), std::move(button), count, at, false, true);
}

orvex_engine::Task<Answer> pointer_in_frame(Host& host, std::string window_id, std::string action,
                                            std::string button, std::int64_t count, Point at) {
  if (!std::isfinite(at.x) || !std::isfinite(at.y) || at.x < 0 || at.y < 0) {
    co_return std::unexpected(
        ApiError(orvex_wm_types::error::code::invalid_args, "coordinates must be finite and non-negative"));
  }
  if (auto admitted = guard::soft_target(host, window_id); !admitted) co_return std::unexpected(admitted.error());
  if (action != "move") remember_layer(window_id, true);
  std::expected<Value, ApiError> ran =
      co_await eval_in(host, window_id, pointer_js(action, button, count, at), true);
  if (!ran) co_return std::unexpected(ran.error());
  emit_cursor(host, action, std::nullopt, window_id, std::nullopt);
  co_return dom_answer(true, value_of(std::move(*ran)));
}

orvex_engine::Task<Answer> page_click(Host& host, std::string window_id, Point at) {
  if (auto on = ensure_on_window(host, window_id, at.x, at.y); !on) return failed(on.error());
  remember_layer(window_id, false);
  std::expected<std::string, ApiError> label = orvex_windows::quiet_eval::content_webview(host, window_id);
  if (!label) return failed(std::move(label.error()));
  std::shared_ptr<orvex_native_views::NativeViews> views = orvex_windows::api::views(host);
  if (views == nullptr) return failed(ApiError("internal", "no app handle"));
  // The view is found before the task is made: only the evaluation is awaited.
  auto clicked = [](std::shared_ptr<orvex_native_views::NativeViews> v, std::string l,
                    std::string script) -> orvex_engine::Task<Answer> {
    std::expected<Value, ApiError> hit = co_await orvex_windows::windows::eval_js_value(std::move(v), std::move(l),
                                                                                       std::move(script));
    if (!hit) co_return std::unexpected(std::move(hit.error()));
    co_return Value(Object{{"ok", true}, {"hit", std::move(*hit)}});
  };
  return clicked(std::move(views), std::move(*label), pointer_js("click", "left", 1, at));
}

}  // namespace orvex_computer_use::input::light
