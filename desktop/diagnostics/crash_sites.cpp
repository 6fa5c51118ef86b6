// The test crashes: one operation per site, each logging or tracing what it is about to do first.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "desktop/crash-reports/boundary.h"
#include "desktop/crash-reports/reporter.h"
#include "desktop/diagnostics/crash.h"
#include "desktop/native-views/api.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_diagnostics::crash {

namespace {

namespace code = orvex_wm_types::error::code;
namespace boundary = orvex_crash_reports::boundary;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kTarget = "orvex_diagnostics::crash";
constexpr const char* kBackendPanic = "deliberate panic inside the async core, from Settings ▸ Diagnostics";
constexpr const char* kThreadPanic = "deliberate panic on a worker thread, from Settings ▸ Diagnostics";
constexpr const char* kRequestPanic = "deliberate panic on the request path, from Settings ▸ Diagnostics";
constexpr std::string_view kAbortMessage = "deliberate abort from Settings ▸ Diagnostics";
constexpr std::chrono::milliseconds kAbortDelay{400};
constexpr std::chrono::seconds kHealthWait{2};
constexpr std::chrono::milliseconds kHealthStep{20};

constexpr std::string_view kWords[] = {"window", "backend", "thread", "dispatch", "abort", "page"};

std::unexpected<ApiError> failed(std::string_view error_code, std::string message) {
  return std::unexpected(ApiError(error_code, std::move(message)));
}

// The web view of `label` for the two web-view sites, or their error.
std::expected<void, ApiError> find_view(const Reach& reach, const std::string& label) {
  if (reach.host.app() == nullptr || reach.views == nullptr) {
    return std::unexpected(ApiError(code::internal, "the app is not running yet"));
  }
  if (!reach.views->has(label)) return std::unexpected(ApiError("not-found", "no webview called " + label));
  return {};
}

// A site's answer: `crashed`, `site`, then `label` and `pid` where the site has them, `note`.
Value answered(bool crashed, std::string_view site, std::string note, const std::optional<std::string>& label = {},
               std::optional<std::int32_t> pid = {}) {
  orvex_json::Object out;
  out.push_back("crashed", crashed);
  out.push_back("site", site);
  if (label) out.push_back("label", *label);
  if (pid) out.push_back("pid", static_cast<std::int64_t>(*pid));
  out.push_back("note", std::move(note));
  return Value(std::move(out));
}

void trace_site(const Reach& reach, std::string_view site, const std::string& label) {
  reach.trace.record("core", "test-crash", Value(orvex_json::Object{{"site", site}, {"label", label}}));
}

orvex_engine::Task<DispatchResult> crash_a_webview(Reach reach, std::optional<std::string> label) {
  if (!label) co_return failed("bad-request", "which webview to crash was not given");
  if (auto found = find_view(reach, *label); !found) co_return std::unexpected(std::move(found.error()));
  trace_site(reach, "window", *label);
  ORVEX_LOG_WARN(kTarget, "crashing the {} webview on purpose, from Settings ▸ Diagnostics", *label);
  std::string script = "window.__wmCrash && window.__wmCrash('deliberate crash from Settings ▸ Diagnostics')";
  // The view tells that it took the script only by answering it. A page that crashes itself
  // throws, one without the function answers null, and one that hangs runs out of time: each was
  // reached. Only no answer at all says the script never got there.
  const orvex_native_views::EvalAnswer answer =
      co_await reach.views->evaluate(*label, std::move(script), std::nullopt, orvex_native_views::Gesture::Without);
  if (!answer) co_return failed(code::internal, "could not reach " + *label + ": the view did not take the script");
  co_return answered(true, "window",
                     *label + " should show a short notice and reload itself. Every other window keeps running — "
                              "that is the thing being checked.",
                     label);
}

orvex_engine::Task<void> panicking_task() {
  throw std::runtime_error(kBackendPanic);
  co_return;
}

orvex_engine::Task<DispatchResult> crash_the_async_core() {
  ORVEX_LOG_WARN(kTarget, "{}", kBackendPanic);
  boundary::ContainFuture<void> task("the test crash task", panicking_task());
  const auto ended = co_await task;
  co_return answered(!ended.has_value(), "backend",
                     "One task died. The runtime, and everything else running on it, should be untouched — check "
                     "that a terminal still echoes.");
}

DispatchResult crash_a_thread() {
  ORVEX_LOG_WARN(kTarget, "{}", kThreadPanic);
  bool panicked = false;
  std::thread thread;
  try {
    // The boundary stands in for the thread's own end: a panic escaping a thread's body would end
    // the process. The reporter's hook names the thread by its whole own name.
    thread = orvex_thread::start("orvex-test-panic", [&panicked] {
      auto ended = boundary::contain("the thread orvex-test-panic", [] { throw std::runtime_error(kThreadPanic); });
      panicked = !ended.has_value();
    });
  } catch (const std::exception& e) {
    return failed(code::internal, std::string("could not spawn the panicking thread: ") + e.what());
  }
  thread.join();
  return answered(panicked, "thread",
                  "The crash report should name the thread — 'orvex-test-panic'. A panic whose thread is unknown is "
                  "a panic nobody can place.");
}

[[noreturn]] void crash_the_request() {
  ORVEX_LOG_WARN(kTarget, "{}", kRequestPanic);
  throw std::runtime_error(kRequestPanic);
}

DispatchResult crash_the_process() {
  const orvex_crash_reports::Reporter* reporter = orvex_crash_reports::installed();
  if (reporter == nullptr) {
    return failed(code::internal, "the crash reporter was never installed, so nothing has been recorded");
  }
  if (auto marked = reporter->mark_going_down(kAbortMessage); !marked) {
    return failed(code::internal,
                  "refusing to abort: the marker could not be written, so the crash would leave no trace at all (" +
                      marked.error().to_string() + ")");
  }
  ORVEX_LOG_ERROR(kTarget, "{}: the app will be gone in a moment", kAbortMessage);
  try {
    orvex_thread::start("orvex-test-abort", [] {
      std::this_thread::sleep_for(kAbortDelay);
      std::abort();
    }).detach();
  } catch (const std::exception& e) {
    return failed(code::internal, std::string("could not spawn the aborting thread: ") + e.what());
  }
  return answered(true, "abort",
                  "The app is about to disappear. Start it again: the crash should be waiting in Diagnostics, "
                  "recovered from the marker.");
}

orvex_engine::Task<DispatchResult> end_a_page_process(Reach reach, std::optional<std::string> label) {
  if (!label) co_return failed("bad-request", "which page to end was not given");
  if (auto found = find_view(reach, *label); !found) co_return std::unexpected(std::move(found.error()));
  trace_site(reach, "page", *label);
  ORVEX_LOG_WARN(kTarget, "ending the {} page's WebContent process on purpose (system.testCrash)", *label);
  // Taken before the kill: the layer may record the ending before `end_process` answers.
  const orvex_clock::SteadyTime killed = reach.clock.steady_now();
  std::expected<std::int32_t, std::string> ended = co_await reach.views->end_process(*label);
  if (!ended) co_return failed(code::internal, *label + ": " + ended.error());
  // The page's health shows the ending (both instants at or after the kill), or 2 s pass.
  for (;;) {
    const std::optional<orvex_native_views::page_health::PageHealth> health = reach.views->page_health(*label);
    if (health && health->last_end && *health->last_end >= killed && health->since >= killed) break;
    const orvex_clock::SteadyTime now = reach.clock.steady_now();
    if (now - killed >= kHealthWait) break;
    co_await orvex_engine::sleep_until(reach.clock, std::min(now + kHealthStep, killed + kHealthWait));
  }
  co_return answered(true, "page",
                     *label + "'s WebContent process " + std::to_string(*ended) +
                         " was ended. The page should be reloaded at once and drawn again; the log names it.",
                     label, *ended);
}

}  // namespace

std::optional<Site> Site::parse(std::string_view word) {
  for (std::size_t i = 0; i < std::size(kWords); ++i) {
    if (kWords[i] == word) return Site(static_cast<Value>(i));
  }
  return std::nullopt;
}

std::string_view Site::word() const { return kWords[value_]; }

orvex_engine::Task<DispatchResult> cause_from_args(Reach reach, orvex_json::Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::system::TestCrashArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  const std::optional<Site> site = Site::parse(decoded->site);
  if (!site) {
    co_return failed("bad-request", "no such crash site: " + orvex_json::quoted(decoded->site) +
                                        ". One of window, backend, thread, dispatch, abort, page.");
  }
  co_return co_await cause(reach, *site, std::move(decoded->label));
}

orvex_engine::Task<DispatchResult> cause(Reach reach, Site site, std::optional<std::string> label) {
  switch (site) {
    case Site::window: co_return co_await crash_a_webview(reach, std::move(label));
    case Site::backend: co_return co_await crash_the_async_core();
    case Site::thread: co_return crash_a_thread();
    case Site::dispatch: crash_the_request();
    case Site::abort: co_return crash_the_process();
    case Site::page: co_return co_await end_a_page_process(reach, std::move(label));
  }
  co_return failed(code::internal, "no such crash site");
}

Value crashable_surfaces(const std::vector<orvex_desktop_model::WindowInfo>& windows) {
  struct Fixed {
    std::string_view label;
    std::string_view title;
  };
  static constexpr Fixed kFixed[] = {{"host-ui", "The desktop layer"},
                                     {"wm-console", "The console"},
                                     {"wm-palette", "The command palette"},
                                     {"wm-pill", "The assistant pill"}};
  orvex_json::Array surfaces;
  for (const Fixed& fixed : kFixed) {
    surfaces.push_back(Value(orvex_json::Object{{"label", fixed.label}, {"title", fixed.title}, {"kind", "surface"}}));
  }
  for (const orvex_desktop_model::WindowInfo& window : windows) {
    const Value kind = orvex_json::to_value(window.kind);
    orvex_json::Object entry;
    entry.push_back("label", "wm-frame-" + window.id);
    entry.push_back("title", "Window " + window.id + " (" + (kind.is_string() ? kind.as_string() : std::string()) + ")");
    entry.push_back("kind", "window");
    entry.push_back("windowId", window.id);
    surfaces.push_back(Value(std::move(entry)));
  }
  return Value(orvex_json::Object{{"surfaces", std::move(surfaces)}});
}

}  // namespace orvex_diagnostics::crash
